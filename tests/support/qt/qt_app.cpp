/*
 * Hands out the existing QApplication, or makes one that is never deleted.
 */
#include "tests/support/qt/qt_app.h"

#include <QApplication>

#include <stdexcept>

namespace ostrel::test {

QApplication& qtApp() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    if (QCoreApplication::instance()) {
        throw std::logic_error("a QCoreApplication exists already; widget tests need a QApplication");
    }
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "ostrel_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

}  // namespace ostrel::test
