// The Qt Quick modules the app's views import are installed and load.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import QtQml.WorkerScript
import QtTest

Item {
    width: 200
    height: 100

    RowLayout {
        id: row
        anchors.fill: parent
        Button { id: button; text: "OK"; Layout.fillWidth: true }
    }

    WorkerScript { id: worker }

    TestCase {
        name: "Runtime"
        when: windowShown

        function test_controlsLayOut() {
            verify(button.width > 0)
            compare(button.text, "OK")
            verify(worker !== null)
        }
    }
}
