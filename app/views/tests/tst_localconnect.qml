// The local connect card: its two faces by the local state, and the calls
// its buttons make (the connect awaited, with the card busy meanwhile).
import QtQuick
import QtTest
import Wardlet.Model
import Wardlet.Views

Item {
    id: root
    width: 700
    height: 500

    TestCase {
        id: testCase
        name: "LocalConnect"
        when: windowShown

        Component { id: cardComponent; LocalConnectCard { width: 600 } }

        function init() {
            failOnWarning(/.*/)
            fixture.reset()
        }

        function show(state) {
            fixture.set("localState", state)
            const card = createTemporaryObject(cardComponent, root, { model: fixture.model })
            verify(card)
            return card
        }

        function texts(card, names) {
            const out = {}
            for (const name of names) {
                const item = findChild(card, name)
                out[name] = item.visible ? item.text : null
            }
            return out
        }

        function test_faces_data() {
            return [
                { tag: "checking", state: "checking", visible: false },
                { tag: "active", state: "active", visible: false },
                { tag: "needsSetup", state: "needsSetup", visible: true, found: true,
                  title: "Local Wardlet found",
                  texts: { localFoundText: "Wardlet is running on this Mac, but DNS isn't routed through it yet.",
                           localWantPF: "Intercept DNS with pf (system DNS settings stay unchanged)",
                           localNotNow: "Not now", localConnect: "Connect" } },
                { tag: "notRunning", state: "notRunning", visible: true, found: false,
                  title: "Local Wardlet is not running",
                  texts: { localNotRunningText: "Start the service on this Mac, or connect to a Wardlet server on your network.",
                           localAddServer: "Add a server", localStartService: "Start local service" } },
            ]
        }
        function test_faces(row) {
            const card = show(row.state)
            compare(card.visible, row.visible)
            if (!row.visible) {
                compare(card.implicitHeight, 0)
                return
            }
            const shown = findChild(card, row.found ? "localFoundCard" : "localNotRunningCard")
            const hidden = findChild(card, row.found ? "localNotRunningCard" : "localFoundCard")
            compare(shown.visible, true)
            compare(hidden.visible, false)
            compare(shown.title, row.title)
            compare(texts(card, Object.keys(row.texts)), row.texts)
            verify(card.implicitHeight > 0)
            compare(fixture.actions(), [])
        }

        // The face follows the model at once.
        function test_faceFollowsTheLocalState() {
            const card = show("notRunning")
            verify(findChild(card, "localNotRunningCard").visible)
            fixture.set("localState", "needsSetup")
            verify(findChild(card, "localFoundCard").visible)
            fixture.set("localState", "active")
            compare(card.visible, false)
        }

        function test_connectIsAwaited() {
            const card = show("needsSetup")
            const connect = findChild(card, "localConnect")
            mouseClick(connect)
            compare(fixture.actions(), [{ name: "connectLocal", args: [true] }])
            compare(connect.text, "Connecting…")
            compare(connect.enabled, false)
            mouseClick(connect)
            compare(fixture.actions().length, 1)
            fixture.answer("connectLocal")
            tryCompare(connect, "text", "Connect")
            compare(connect.enabled, true)
        }

        // An answer that comes after the card was dropped changes nothing.
        function test_connectAnsweredAfterTheCardIsGone() {
            const card = show("needsSetup")
            mouseClick(findChild(card, "localConnect"))
            card.destroy()
            wait(0)
            fixture.answer("connectLocal")
            wait(0)
            compare(fixture.actions(), [{ name: "connectLocal", args: [true] }])
        }

        function test_clearedBoxDisablesConnect() {
            const card = show("needsSetup")
            const box = findChild(card, "localWantPF")
            const connect = findChild(card, "localConnect")
            compare(box.checked, true)
            mouseClick(box)
            compare(box.checked, false)
            compare(connect.enabled, false)
            mouseClick(connect)
            compare(fixture.actions(), [])
            mouseClick(box)
            compare(connect.enabled, true)
        }

        function test_buttons_data() {
            return [
                { tag: "Not now", state: "needsSetup", button: "localNotNow", actions: [],
                  dismissed: true, section: States.NavigationSection.protection },
                { tag: "Add a server", state: "notRunning", button: "localAddServer", actions: [],
                  dismissed: false, section: States.NavigationSection.servers },
                { tag: "Start local service", state: "notRunning", button: "localStartService",
                  actions: [{ name: "installHelper", args: [] }], dismissed: false, section: States.NavigationSection.protection },
            ]
        }
        function test_buttons(row) {
            const card = show(row.state)
            mouseClick(findChild(card, row.button))
            compare(fixture.actions(), row.actions)
            compare(fixture.model.setupDismissed, row.dismissed)
            compare(fixture.model.selectedSection, row.section)
        }
    }
}
