// The entry point of every Qt Quick Test executable (cmake/wardlet_app.cmake):
// the tst_*.qml folder and the import paths come on the command line.
#include <QtQuickTest>

int main(int argc, char** argv) {
    return quick_test_main(argc, argv, WARDLET_QUICK_TEST_NAME, nullptr);
}
