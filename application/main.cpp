/*
 * Starts the Qt application, shows a 1280 by 720 window and runs the event loop, whose exit code
 * it returns.
 */
#include "application/main.h"

#include <QApplication>
#include <QMainWindow>

namespace ostrel {

int appMain(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Ostrel"));
    window.resize(1280, 720);
    window.show();
    return QApplication::exec();
}

}  // namespace ostrel
