// AppModel is a QML type of Wardlet.Model that only the app makes.
import QtQuick
import QtTest
import Wardlet.Model

TestCase {
    name: "Model"

    function test_appModelIsRegisteredButNotCreatable() {
        let error = ""
        try {
            Qt.createQmlObject("import Wardlet.Model; AppModel {}", this)
        } catch (e) {
            error = e.qmlErrors.map(function (q) { return q.message }).join("; ")
        }
        verify(error.indexOf("the app makes its one AppModel") >= 0, error)
    }
}
