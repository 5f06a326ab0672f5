// The Protection page's two activity cards and their formatting: counts and
// ages through the QML helpers, every text per state, and what a click calls.
import QtQuick
import QtTest
import Wardlet.Model
import Wardlet.Views

// The cards are made inside a shown item, so they can be seen and clicked.
Item {
    id: stage
    width: 700
    height: 600

    TestCase {
        id: testCase
        name: "Activity"
        when: windowShown

        readonly property string noon: "2024-05-01T12:00:00Z"

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
            fixture.setNow(noon)
        }

        function stats(fields) {
            return Object.assign({ total: 0, blocked: 0, cached: 0, unique_domains: 0,
                                   percent_blocked: 0, blocklist_size: 0 }, fields)
        }
        function blockedRow(domain, time) {
            return { time: time || "2024-05-01T11:59:30.123456789Z", domain: domain, qtype: "A",
                     blocked: true, cached: false, ms: 0.4 }
        }
        function text(parent, name) {
            const found = findChild(parent, name)
            verify(found, name)
            return found.text
        }
        function metric(card, name) {
            const tile = findChild(card, name)
            verify(tile, name)
            return [text(tile, "metricLabel"), text(tile, "metricValue")]
        }
        function click(item) {
            verify(item)
            mouseClick(item)
        }

        Component { id: summaryCard; ShieldSummaryCard { width: 600 } }
        Component { id: blockedCard; RecentBlockedCard { width: 600 } }

        function test_formatCount_data() {
            return [
                { tag: "zero", n: 0, us: "0", de: "0" },
                { tag: "9,999", n: 9999, us: "9,999", de: "9.999" },
                { tag: "10,000", n: 10000, us: "10.0k", de: "10.0k" },
                { tag: "12,345", n: 12345, us: "12.3k", de: "12.3k" },
                { tag: "999,949", n: 999949, us: "999.9k", de: "999.9k" },
                { tag: "999,950 no carry", n: 999950, us: "1000.0k", de: "1000.0k" },
                { tag: "a million", n: 1000000, us: "1.0M", de: "1.0M" },
                { tag: "2,560,000", n: 2560000, us: "2.6M", de: "2.6M" },
                { tag: "negative", n: -12345, us: "-12,345", de: "-12.345" },
            ]
        }
        function test_formatCount(row) {
            compare(ActivityFormat.formatCount(row.n, Qt.locale("en_US")), row.us)
            compare(ActivityFormat.formatCount(row.n, Qt.locale("de_DE")), row.de)
        }

        function test_relativeTime_data() {
            return [
                { tag: "4.9 s", time: "2024-05-01T11:59:55.1Z", age: "just now" },
                { tag: "nine digits under 5 s", time: "2024-05-01T11:59:55.000000001Z", age: "just now" },
                { tag: "5 s", time: "2024-05-01T11:59:55Z", age: "5s ago" },
                { tag: "59 s", time: "2024-05-01T11:59:01.000000000Z", age: "59s ago" },
                { tag: "60 s", time: "2024-05-01T11:59:00Z", age: "1m ago" },
                { tag: "3,599 s", time: "2024-05-01T11:00:01Z", age: "59m ago" },
                { tag: "3,600 s", time: "2024-05-01T11:00:00Z", age: "1h ago" },
                { tag: "86,399 s", time: "2024-04-30T12:00:01Z", age: "23h ago" },
                { tag: "86,400 s", time: "2024-04-30T12:00:00Z", age: "1d ago" },
                { tag: "ten minutes ahead", time: "2024-05-01T12:10:00Z", age: "just now" },
                { tag: "+02:00 in absolute time", time: "2024-05-01T13:58:00+02:00", age: "2m ago" },
                { tag: "empty", time: "", age: "recent" },
                { tag: "date only", time: "2024-05-01", age: "recent" },
                { tag: "no zone", time: "2024-05-01T11:59:00", age: "recent" },
            ]
        }
        function test_relativeTime(row) {
            compare(ActivityFormat.relativeTime(row.time, fixture.model.now), row.age)
        }

        function test_summaryTexts_data() {
            return [
                { tag: "statistics", summary: stats({ total: 12345, blocked: 2560000, cached: 3, blocklist_size: 9999,
                                                      percent_blocked: 12.34 }),
                  metrics: { queriesMetric: ["Queries", "12.3k"], blockedMetric: ["Blocked", "2.6M"],
                             activeRulesMetric: ["Active Rules", "9,999"], cacheHitMetric: ["Cache Hit", "0%"] },
                  rate: "12.3% blocked", fill: 0.1234 },
                { tag: "three of four cached", summary: stats({ total: 4, cached: 3, percent_blocked: 50 }),
                  metrics: { cacheHitMetric: ["Cache Hit", "75%"] }, rate: "50.0% blocked", fill: 0.5 },
                { tag: "a tie rounds to even", summary: stats({ total: 8, cached: 1, percent_blocked: 0.25 }),
                  metrics: { cacheHitMetric: ["Cache Hit", "12%"] }, rate: "0.2% blocked", fill: 0.0025 },
                { tag: "no queries", summary: stats({}),
                  metrics: { queriesMetric: ["Queries", "0"], cacheHitMetric: ["Cache Hit", "0%"] },
                  rate: "0.0% blocked", fill: 0 },
                { tag: "above 100", summary: stats({ percent_blocked: 150 }), metrics: {},
                  rate: "150.0% blocked", fill: 1 },
                { tag: "negative", summary: stats({ percent_blocked: -3 }), metrics: {},
                  rate: "-3.0% blocked", fill: 0 },
            ]
        }
        function test_summaryTexts(row) {
            fixture.set("summary", row.summary)
            const card = createTemporaryObject(summaryCard, stage, { model: fixture.model })
            compare(text(card, "title"), "Protection Activity")
            for (const name in row.metrics) compare(metric(card, name), row.metrics[name])
            compare(text(card, "blockRateText"), row.rate)
            const fill = findChild(card, "blockRateFill")
            const bar = fill.parent
            compare(fill.width, Math.max(6, bar.width * row.fill))
            verify(findChild(card, "flushCacheButton").visible)
            verify(!findChild(card, "clientModeNote").visible)
            verify(!findChild(card, "blockedOnThisMacMetric").visible)
        }

        function test_clientMode_data() {
            return [
                { tag: "nothing yet", total: 0, rules: [], metrics: ["0", "0"] },
                { tag: "counts", total: 12345, rules: [{ id: 1, domain: "a.example", kind: "deny", global: false },
                                                       { id: 2, domain: "b.example", kind: "allow", global: true }],
                  metrics: ["12.3k", "2"] },
            ]
        }
        function test_clientMode(row) {
            fixture.set("recentBlockedTotal", row.total)
            fixture.set("rules", row.rules)
            const card = createTemporaryObject(summaryCard, stage, { model: fixture.model })
            compare(metric(card, "blockedOnThisMacMetric"), ["Blocked on This Mac", row.metrics[0]])
            compare(metric(card, "customRulesMetric"), ["Custom Rules", row.metrics[1]])
            compare(text(card, "clientModeNote"),
                    "Connected in client mode. Your Mac's queries and custom rules are scoped automatically.")
            verify(!findChild(card, "flushCacheButton").visible)
            verify(!findChild(card, "queriesMetric").visible)
            verify(findChild(card, "openDashboardButton").visible)
        }

        function test_buttons() {
            fixture.set("summary", stats({ total: 10 }))
            const card = createTemporaryObject(summaryCard, stage, { model: fixture.model })
            const flush = findChild(card, "flushCacheButton")
            compare(flush.text, "Flush Cache")
            compare(flush.icon.name, "arrow.clockwise")
            click(flush)
            click(flush)
            compare(fixture.actions(), [{ name: "flushCache", args: [] }, { name: "flushCache", args: [] }])
            fixture.set("flushNotice", "Cache flushed")
            compare(flush.text, "Cache flushed")
            compare(flush.icon.name, "checkmark")
            fixture.set("flushNotice", null)
            compare(flush.text, "Flush Cache")

            const open = findChild(card, "openDashboardButton")
            compare(open.text, "Open Dashboard")
            compare(open.icon.name, "chart.bar.xaxis")
            click(open)
            compare(fixture.model.selectedSection, 1)  // dashboard
        }

        function test_nothingSentOnFirstDisplay() {
            fixture.set("summary", stats({ total: 10 }))
            fixture.set("recentBlocked", [blockedRow("ads.example")])
            createTemporaryObject(summaryCard, stage, { model: fixture.model })
            createTemporaryObject(blockedCard, stage, { model: fixture.model })
            compare(fixture.actions(), [])
        }

        function test_recentEmpty() {
            const card = createTemporaryObject(blockedCard, stage, { model: fixture.model })
            compare(text(card, "title"), "Recently Blocked")
            verify(findChild(card, "recentBlockedEmpty").visible)
            verify(!findChild(card, "recentBlockedList").visible)
        }

        function test_recentRowsFirstFive() {
            const rows = []
            for (let i = 0; i < 7; ++i) rows.push(blockedRow("n" + i + ".example", "2024-05-01T11:5" + i + ":00Z"))
            fixture.set("recentBlocked", rows)
            const card = createTemporaryObject(blockedCard, stage, { model: fixture.model })
            const list = findChild(card, "recentBlockedList")
            verify(list.visible)
            verify(!findChild(card, "recentBlockedEmpty").visible)
            compare(list.count, 5)
            const first = findChild(card, "recentRow-n0.example")
            compare(text(first, "recentDomain"), "n0.example")
            compare(text(first, "recentDetail"), "A • 10m ago")
            verify(findChild(card, "recentRow-n4.example"))
            compare(findChild(card, "recentRow-n5.example"), null)
        }

        function test_allowedMatching_data() {
            return [
                { tag: "allow, other case", rule: { domain: "EXAMPLE.COM", kind: "allow" }, allowed: true },
                { tag: "allow, same name", rule: { domain: "example.com", kind: "allow" }, allowed: true },
                { tag: "kind Allow", rule: { domain: "example.com", kind: "Allow" }, allowed: false },
                { tag: "deny", rule: { domain: "example.com", kind: "deny" }, allowed: false },
                { tag: "other name", rule: { domain: "ads.example.com", kind: "allow" }, allowed: false },
            ]
        }
        function test_allowedMatching(row) {
            fixture.set("recentBlocked", [blockedRow("example.com")])
            fixture.set("rules", [Object.assign({ id: 7, global: false }, row.rule)])
            const card = createTemporaryObject(blockedCard, stage, { model: fixture.model })
            const line = findChild(card, "recentRow-example.com")
            verify(line)
            compare(findChild(line, "recentAllowed").parent.visible, row.allowed)
            compare(findChild(line, "recentAllow").visible, !row.allowed)
        }

        function test_allowAddsARule() {
            fixture.set("recentBlocked", [blockedRow("tracker.example"), blockedRow("ads.example")])
            const card = createTemporaryObject(blockedCard, stage, { model: fixture.model })
            const allow = findChild(findChild(card, "recentRow-ads.example"), "recentAllow")
            compare(allow.text, "Allow")
            click(allow)
            compare(fixture.actions(), [{ name: "addRule", args: ["ads.example", "allow"] }])
            // The capsule follows the refreshed rules, not the click.
            verify(allow.visible)
            fixture.set("rules", [{ id: 9, domain: "ads.example", kind: "allow", global: false }])
            verify(!allow.visible)
            compare(findChild(findChild(card, "recentRow-ads.example"), "recentAllowed").text, "Allowed")
        }

        // A poll republishes now: ages move on while the rows stay the same, and a
        // new row leaves the delegates of the others in place.
        function test_pollRedrawsAgesInPlace() {
            fixture.set("recentBlocked", [blockedRow("a.example", "2024-05-01T11:59:50Z"),
                                          blockedRow("b.example", "2024-05-01T11:59:00Z")])
            const card = createTemporaryObject(blockedCard, stage, { model: fixture.model })
            const list = findChild(card, "recentBlockedList")
            const a = findChild(card, "recentRow-a.example")
            compare(text(a, "recentDetail"), "A • 10s ago")
            fixture.setNow("2024-05-01T12:01:00Z")
            compare(text(a, "recentDetail"), "A • 1m ago")

            fixture.set("recentBlocked", [blockedRow("c.example", "2024-05-01T12:00:59Z"),
                                          blockedRow("a.example", "2024-05-01T11:59:50Z"),
                                          blockedRow("b.example", "2024-05-01T11:59:00Z")])
            compare(list.count, 3)
            tryVerify(() => findChild(card, "recentRow-c.example") !== null)
            compare(findChild(card, "recentRow-a.example"), a)
            compare(list.contentY, 0)
            compare(text(findChild(card, "recentRow-c.example"), "recentDetail"), "A • just now")
        }
    }
}
