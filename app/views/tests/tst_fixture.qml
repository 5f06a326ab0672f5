// How a view test drives the model: fields set through the fixture reach the
// views' bindings, and an action a view calls is recorded, not sent.
import QtQuick
import QtTest
import Wardlet.Model
import Wardlet.Views

TestCase {
    id: testCase
    name: "Fixture"

    property var settled

    // Any QML warning fails the test.
    function init() {
        failOnWarning(/.*/)
        fixture.reset()
    }

    function test_fieldsReachTheModel_data() {
        return [
            { tag: "no server", fields: {}, headline: "No server found yet" },
            { tag: "ready", fields: {
                  known: [{ id: "s1", name: "Office", api: "http://192.0.2.10:8553" }],
                  selectedID: "s1", link: { kind: "ready" }, blocking: { enabled: true, until: 0 } },
              headline: "Office: Connected (not routing DNS)" },
        ]
    }
    function test_fieldsReachTheModel(row) {
        for (const field in row.fields) fixture.set(field, row.fields[field])
        compare(fixture.model.headline, row.headline)
    }

    Component { id: page; ProtectionView {} }

    function test_aViewTakesTheModel() {
        const view = createTemporaryObject(page, this, { model: fixture.model })
        verify(view)
        compare(view.model, fixture.model)
    }

    function test_anAwaitedActionWaitsForTheAnswer() {
        settled = undefined
        fixture.model.addManualServer("192.0.2.1", "", "").then(function (ok) { testCase.settled = ok })
        compare(fixture.actions(), [{ name: "addManualServer", args: ["192.0.2.1", "", ""] }])
        wait(0)
        compare(settled, undefined)
        fixture.answer("addManualServer", true)
        tryCompare(testCase, "settled", true)
    }

    function test_actionsAreRecorded() {
        fixture.model.setBlocking(false)
        compare(fixture.actions(), [{ name: "setBlocking", args: [false] }])
        fixture.clearActions()
        compare(fixture.actions().length, 0)
    }
}
