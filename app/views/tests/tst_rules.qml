// The Rules page through the real model: the counts and choices, the add
// row's states and what it sends, the search and kind filter, the list with
// its separators and remove buttons, and both empty states.
import QtQuick
import QtQuick.Window
import QtTest
import Wardlet.Design
import Wardlet.Model
import Wardlet.Views

Item {
    id: root
    width: 1000
    height: 700

    Component { id: page; RulesView { width: root.width; height: root.height } }

    TestCase {
        id: testCase
        name: "Rules"
        when: windowShown

        readonly property var office: [{ id: "s1", name: "Office", api: "http://192.0.2.10:8553" }]
        readonly property var someRules: [
            { id: 1, domain: "ads.example.com", kind: "deny", global: false },
            { id: 2, domain: "cdn.example.org", kind: "allow", global: true },
            { id: 3, domain: "*.tracker.net", kind: "deny", global: true },
            { id: 4, domain: "/^beacon\\d+\\./", kind: "deny", global: false },
            { id: 5, domain: "Example.COM", kind: "allow", global: false },
        ]

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
        }

        function connected(rules) {
            fixture.set("known", office)
            fixture.set("selectedID", "s1")
            fixture.set("link", { kind: "ready" })
            fixture.set("rules", rules || [])
        }

        function show() {
            const view = createTemporaryObject(page, root, { model: fixture.model })
            verify(view)
            waitForRendering(view)
            return view
        }

        function part(view, name) {
            const found = findChild(view, name)
            verify(found, name)
            return found
        }

        // The user's typing: focus, then each key as a keyboard would (a tab,
        // which would move the focus, is put in as pasted).
        function type(view, name, text) {
            const field = part(view, name)
            const entry = findChild(field, "entry")
            field.forceActiveFocus()
            for (const c of text) {
                if (c === "\t") entry.insert(entry.cursorPosition, c)
                else keyClick(c)
            }
            return field
        }

        function rowsShown(view) {
            const list = part(view, "ruleList").list
            list.forceLayout()
            const out = []
            for (let i = 0; i < list.count; ++i) {
                const row = list.itemAtIndex(i)
                if (row) out.push(row)
            }
            return out
        }

        function test_countsAndChoices_data() {
            return [
                { tag: "no rules", rules: [], blocked: "0 Blocked", allowed: "0 Allowed",
                  all: "All (0)", block: "Block (0)", allow: "Allow (0)" },
                { tag: "one block rule", rules: someRules.slice(0, 1), blocked: "1 Blocked", allowed: "0 Allowed",
                  all: "All (1)", block: "Block (1)", allow: "Allow (0)" },
                { tag: "mixed", rules: someRules, blocked: "3 Blocked", allowed: "2 Allowed",
                  all: "All (5)", block: "Block (3)", allow: "Allow (2)" },
                { tag: "search and filter ignored", rules: someRules, search: "zzz", filter: "allow",
                  blocked: "3 Blocked", allowed: "2 Allowed", all: "All (5)", block: "Block (3)", allow: "Allow (2)" },
            ]
        }
        function test_countsAndChoices(row) {
            connected(row.rules)
            if (row.search) fixture.set("rulesSearch", row.search)
            if (row.filter) fixture.set("rulesFilterKind", row.filter)
            const view = show()
            compare(part(view, "pageTitle").text, "Domain Rules")
            compare(part(view, "pageSubtitle").text, "Client-specific whitelist and blacklist rules applied to this Mac.")
            compare(part(view, "blockedBadge").text, row.blocked)
            compare(part(view, "allowedBadge").text, row.allowed)
            compare(part(view, "filterAll").text, row.all)
            compare(part(view, "filterBlock").text, row.block)
            compare(part(view, "filterAllow").text, row.allow)
            compare(fixture.actions(), [], "a first display sends nothing")
        }

        // The fields' placeholders show until something is typed.
        function test_placeholders_data() {
            return [
                { tag: "domain", field: "ruleDomainField", text: "example.com, *.domain.com or /regex/", symbol: "globe" },
                { tag: "search", field: "rulesSearchField", text: "Search domain rules…", symbol: "magnifyingglass" },
            ]
        }
        function test_placeholders(row) {
            connected(someRules)
            const view = show()
            const field = part(view, row.field)
            compare(field.systemImage, row.symbol)
            verify(!field.isSecure)
            const placeholder = part(field, "placeholder")
            compare(placeholder.text, row.text)
            verify(placeholder.visible)
            type(view, row.field, "x")
            verify(!placeholder.visible)
        }

        // Which rules are listed (in the model's order), each row's texts, and
        // one hairline between rows.
        function test_listedRules_data() {
            return [
                { tag: "all", ids: [1, 2, 3, 4, 5] },
                { tag: "block", filter: "deny", ids: [1, 3, 4] },
                { tag: "allow", filter: "allow", ids: [2, 5] },
                { tag: "search any case", search: "EXAMPLE", ids: [1, 2, 5] },
                { tag: "search inside", search: "track", ids: [3] },
                { tag: "search and kind", search: "example", filter: "allow", ids: [2, 5] },
                { tag: "one rule", search: "beacon", ids: [4] },
            ]
        }
        function test_listedRules(row) {
            connected(someRules)
            if (row.search) fixture.set("rulesSearch", row.search)
            if (row.filter) fixture.set("rulesFilterKind", row.filter)
            const view = show()
            verify(part(view, "ruleList").visible)
            verify(!part(view, "rulesEmpty").visible)
            const rows = rowsShown(view)
            compare(rows.map(r => r.objectName), row.ids.map(id => "rule-" + id))
            let separators = 0
            for (const r of rows) {
                const rule = someRules.find(x => "rule-" + x.id === r.objectName)
                compare(findChild(r, "ruleDomain").text, rule.domain)
                compare(findChild(r, "ruleDomain").textFormat, Text.PlainText)
                compare(findChild(r, "ruleKindBadge").text, rule.kind === "allow" ? "ALLOW" : "BLOCK")
                compare(findChild(r, "ruleKindBadge").color, rule.kind === "allow" ? Theme.teal : Theme.coral)
                compare(findChild(r, "ruleScope").text, rule.global ? "Global" : "This Mac")
                const remove = findChild(r, "removeRuleButton")
                compare(remove.visible, !rule.global, "remove button of " + rule.domain)
                compare(remove.toolTip, "Remove Rule")
                compare(remove.Accessible.name, "Remove Rule")
                if (findChild(r, "ruleSeparator").visible) ++separators
            }
            compare(separators, row.ids.length - 1)
            verify(!findChild(rows[rows.length - 1], "ruleSeparator").visible, "none under the last row")
        }

        function test_emptyStates_data() {
            return [
                { tag: "no rules", rules: [], title: "No custom rules configured yet", hint: true },
                { tag: "none of the kind", rules: someRules.filter(r => r.kind === "deny"), filter: "allow",
                  title: "No custom rules configured yet", hint: true },
                { tag: "search matches none", rules: someRules, search: "nothing.here",
                  title: "No rules match \"nothing.here\"", hint: false },
                { tag: "blank search", rules: someRules, search: "  ", title: "No rules match \"  \"", hint: false },
                { tag: "markup stays text", rules: [], search: "<b>x</b>", title: "No rules match \"<b>x</b>\"", hint: false },
            ]
        }
        function test_emptyStates(row) {
            connected(row.rules)
            if (row.search) fixture.set("rulesSearch", row.search)
            if (row.filter) fixture.set("rulesFilterKind", row.filter)
            const view = show()
            verify(part(view, "rulesEmpty").visible)
            verify(!part(view, "ruleList").visible)
            compare(part(view, "rulesEmptyTitle").text, row.title)
            compare(part(view, "rulesEmptyTitle").textFormat, Text.PlainText)
            compare(part(view, "rulesEmptyHint").visible, row.hint)
            if (row.hint) compare(part(view, "rulesEmptyHint").text, "Add a domain above to block or allow it on this Mac.")
        }

        // The add button: enabled only with a non-blank domain on a ready link.
        function test_addButtonState_data() {
            return [
                { tag: "ready with text", link: "ready", typed: "ads.example", enabled: true },
                { tag: "ready, nothing typed", link: "ready", typed: "", enabled: false },
                { tag: "ready, blanks and tabs", link: "ready", typed: "  \t ", enabled: false },
                { tag: "ready, leading blanks", link: "ready", typed: "  ads.example", enabled: true },
                { tag: "no server", link: "none", typed: "ads.example", enabled: false },
                { tag: "connecting", link: "connecting", typed: "ads.example", enabled: false },
                { tag: "pending", link: "pending", typed: "ads.example", enabled: false },
                { tag: "unreachable", link: "unreachable", typed: "ads.example", enabled: false },
                { tag: "denied", link: "denied", typed: "ads.example", enabled: false },
            ]
        }
        function test_addButtonState(row) {
            connected([])
            fixture.set("link", { kind: row.link, message: "no" })
            const view = show()
            const add = part(view, "rulesAddButton")
            verify(!add.enabled, "disabled before anything is typed")
            const field = type(view, "ruleDomainField", row.typed)
            compare(view.newDomain, row.typed)
            compare(add.enabled, row.enabled)
            // Neither a click nor Return sends anything while disabled.
            mouseClick(add)
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            const sent = fixture.actions()
            if (row.enabled) compare(sent, [{ name: "addRule", args: [row.typed, "deny"] }])
            else compare(sent, [])
        }

        // Blanks and tabs reach the model as typed.
        function test_addSends_data() {
            return [
                { tag: "block by click", typed: "ads.example", kind: "deny", how: "click" },
                { tag: "allow by click", typed: "cdn.example", kind: "allow", how: "click" },
                { tag: "block by Return", typed: "  *.tracker.net\t", kind: "deny", how: "return" },
                { tag: "allow by Return", typed: "/^x\\d+/ ", kind: "allow", how: "return" },
            ]
        }
        function test_addSends(row) {
            connected([])
            const view = show()
            if (row.kind === "allow") mouseClick(part(view, "ruleKindAllow"))
            const field = type(view, "ruleDomainField", row.typed)
            if (row.how === "click") mouseClick(part(view, "rulesAddButton"))
            else keyClick(Qt.Key_Return)
            compare(fixture.actions(), [{ name: "addRule", args: [row.typed, row.kind] }])
            compare(view.newDomain, "", "emptied at once")
            compare(field.text, "")
            compare(view.newKind, row.kind, "the kind stays")
            verify(!part(view, "rulesAddButton").enabled)
        }

        function test_kindChoice_data() {
            return [
                { tag: "block", click: "ruleKindBlock", kind: "deny", title: "Block", icon: "shield.slash.fill", color: Theme.coral },
                { tag: "allow", click: "ruleKindAllow", kind: "allow", title: "Allow", icon: "checkmark.shield.fill", accent: true },
            ]
        }
        function test_kindChoice(row) {
            connected([])
            const view = show()
            compare(view.newKind, "deny")
            if (row.kind === "deny") {
                mouseClick(part(view, "ruleKindAllow"))
                compare(view.newKind, "allow")
            }
            mouseClick(part(view, row.click))
            compare(view.newKind, row.kind)
            const add = part(view, "rulesAddButton")
            compare(add.text, row.title)
            compare(add.icon.name, row.icon)
            compare(add.color, row.accent ? view.theme.accent : row.color)
            compare(part(view, "ruleKindPicker").value, row.kind)
            compare(part(view, "ruleKindPicker").width, 136)
            compare(fixture.actions(), [])
        }

        function test_kindChoiceByKeyboard() {
            connected([])
            const view = show()
            const picker = part(view, "ruleKindPicker")
            picker.forceActiveFocus()
            keyClick(Qt.Key_Right)
            compare(view.newKind, "allow")
            keyClick(Qt.Key_Left)
            compare(view.newKind, "deny")
        }

        // The filter choices write the model's kind filter; the selected one
        // follows the model.
        function test_filterChoices_data() {
            return [
                { tag: "block", click: "filterBlock", kind: "deny" },
                { tag: "allow", click: "filterAllow", kind: "allow" },
                { tag: "all", from: "deny", click: "filterAll", kind: "all" },
            ]
        }
        function test_filterChoices(row) {
            connected(someRules)
            if (row.from) fixture.set("rulesFilterKind", row.from)
            const view = show()
            mouseClick(part(view, row.click))
            compare(fixture.model.rulesFilterKind, row.kind)
            for (const name of ["filterAll", "filterBlock", "filterAllow"])
                compare(part(view, name).selected, name === row.click, name)
        }

        function test_searchWritesTheModel() {
            connected(someRules)
            const view = show()
            type(view, "rulesSearchField", "track")
            compare(fixture.model.rulesSearch, "track")
            compare(rowsShown(view).map(r => r.objectName), ["rule-3"])
            fixture.set("rulesSearch", "")
            compare(part(view, "rulesSearchField").text, "", "the field follows the model")
        }

        function test_removeSendsTheRuleID_data() {
            return [
                { tag: "first", id: 1 },
                { tag: "regex", id: 4 },
                { tag: "last", id: 5 },
            ]
        }
        function test_removeSendsTheRuleID(row) {
            connected(someRules)
            const view = show()
            const r = rowsShown(view).find(x => x.objectName === "rule-" + row.id)
            mouseClick(findChild(r, "removeRuleButton"))
            compare(fixture.actions(), [{ name: "removeRule", args: [row.id] }])
        }

        // The list follows the model's pull: a rule added there shows, with a
        // hairline above it now.
        function test_listFollowsThePull() {
            connected(someRules.slice(0, 1))
            const view = show()
            compare(rowsShown(view).length, 1)
            verify(!findChild(rowsShown(view)[0], "ruleSeparator").visible)
            fixture.set("rules", someRules.slice(0, 2))
            const rows = rowsShown(view)
            compare(rows.map(r => r.objectName), ["rule-1", "rule-2"])
            verify(findChild(rows[0], "ruleSeparator").visible)
            verify(!findChild(rows[1], "ruleSeparator").visible)
            fixture.set("rules", [])
            verify(part(view, "rulesEmpty").visible)
        }

        function numbered(n, change) {
            const out = []
            for (let i = 1; i <= n; ++i)
                out.push({ id: i, domain: "host" + i + ".example.com", kind: i % 3 ? "deny" : "allow", global: i % 5 === 0 })
            return change ? change(out) : out
        }

        // A new list from the server is applied row by row: the rows show it
        // exactly, in its order.
        function test_pullEditsTheRows_data() {
            return [
                { tag: "one removed", change: l => l.filter(r => r.id !== 3) },
                { tag: "one added in the middle", change: l => l.slice(0, 4).concat([{ id: 99, domain: "new.example", kind: "allow", global: false }], l.slice(4)) },
                { tag: "one changed", change: l => l.map(r => r.id === 2 ? { id: 2, domain: "other.example", kind: "deny", global: true } : r) },
                { tag: "reversed", change: l => l.slice().reverse() },
                { tag: "first and last swapped", change: l => [l[l.length - 1]].concat(l.slice(1, -1), [l[0]]) },
                { tag: "all new", change: l => l.map(r => ({ id: r.id + 100, domain: r.domain, kind: r.kind, global: r.global })) },
            ]
        }
        function test_pullEditsTheRows(row) {
            connected(numbered(8))
            const view = show()
            const after = numbered(8, row.change)
            fixture.set("rules", after)
            const rows = rowsShown(view)
            compare(rows.map(r => r.objectName), after.map(r => "rule-" + r.id))
            for (let i = 0; i < after.length; ++i) {
                compare(findChild(rows[i], "ruleDomain").text, after[i].domain)
                compare(findChild(rows[i], "ruleKindBadge").text, after[i].kind === "allow" ? "ALLOW" : "BLOCK")
                compare(findChild(rows[i], "ruleScope").text, after[i].global ? "Global" : "This Mac")
                compare(findChild(rows[i], "ruleSeparator").visible, i < after.length - 1)
            }
        }

        // 1,000 rules scrolled halfway, one row under the pointer: a pull
        // that changes nothing, or changes rows elsewhere, keeps the scroll
        // position and the row (the same item, not made again); where
        // nothing above it changed, the row stays under the pointer, hovered.
        function test_pullKeepsPositionAndHover_data() {
            return [
                { tag: "equal", change: null, above: false },
                { tag: "one removed above", change: l => l.filter(r => r.id !== 2), above: true },
                { tag: "one added at the end", change: l => l.concat([{ id: 5000, domain: "late.example", kind: "deny", global: false }]), above: false },
                { tag: "another changed", change: l => l.map(r => r.id === 999 ? { id: 999, domain: "x.example", kind: "allow", global: false } : r), above: false },
            ]
        }
        function test_pullKeepsPositionAndHover(row) {
            connected(numbered(1000))
            const view = show()
            const list = part(view, "ruleList").list
            list.contentY = 20000
            list.forceLayout()
            const at = list.mapToItem(root, 100, list.height / 2)
            const hovered = list.itemAt(100, list.contentY + list.height / 2)
            verify(hovered)
            const name = hovered.objectName
            mouseMove(root, at.x, at.y)
            const fill = findChild(hovered, "hoverFill")
            tryVerify(() => fill.parent.hover)
            tryVerify(() => Math.abs(fill.color.a - 0.05) < 0.005, 1000, "the hover background")
            fixture.set("rules", numbered(1000, row.change))
            list.forceLayout()
            compare(list.contentY, 20000)
            compare(hovered.objectName, name, "the same item shows the same rule")
            if (!row.above) {
                verify(list.itemAt(100, list.contentY + list.height / 2) === hovered, "still under the pointer")
                verify(fill.parent.hover)
                verify(Math.abs(fill.color.a - 0.05) < 0.005)
            }
        }

        // The named control holding the keyboard focus.
        function focused() {
            for (let item = root.Window.activeFocusItem; item; item = item.parent)
                if (item.objectName !== "" && item.objectName !== "entry") return item.objectName
            return ""
        }

        // Tab walks the page in layout order; a disabled add button is left out.
        function test_tabOrder_data() {
            return [
                { tag: "nothing typed", typed: "", order: ["ruleKindPicker", "rulesSearchField", "filterAll", "filterBlock", "filterAllow", "removeRuleButton"] },
                { tag: "a domain typed", typed: "a.example", order: ["ruleKindPicker", "rulesAddButton", "rulesSearchField", "filterAll", "filterBlock", "filterAllow", "removeRuleButton"] },
            ]
        }
        function test_tabOrder(row) {
            connected(someRules.slice(0, 1))
            const view = show()
            type(view, "ruleDomainField", row.typed)
            compare(focused(), "ruleDomainField")
            const seen = []
            for (let i = 0; i < row.order.length; ++i) {
                keyClick(Qt.Key_Tab)
                seen.push(focused())
            }
            compare(seen, row.order)
        }

        // A page made anew starts with an empty field and Block; the model keeps
        // the search and the filter.
        function test_comingBackResetsThePageOnly() {
            connected(someRules)
            let view = show()
            mouseClick(part(view, "ruleKindAllow"))
            type(view, "ruleDomainField", "typed.example")
            type(view, "rulesSearchField", "example")
            mouseClick(part(view, "filterAllow"))
            view.destroy()
            wait(0)
            view = show()
            compare(view.newDomain, "")
            compare(part(view, "ruleDomainField").text, "")
            compare(view.newKind, "deny")
            compare(part(view, "rulesSearchField").text, "example")
            verify(part(view, "filterAllow").selected)
            compare(fixture.actions(), [])
        }
    }
}
