/*
 * Runs the Qt side of the program around a view the caller builds: the QApplication and event loop
 * live here, while `start` supplies the widget.
 */
#include "host/linux/linux_host.h"

#include "host/common/entry_arguments.h"
#include "host/common/main_window.h"

#include <QApplication>
#include <QWidget>

namespace ostrel::host {

int runHost(int argc, char** argv, const AppStart& start) {
    const auto arguments = argumentsAfterProgramName(
        argc, argv, [](const char* argument) { return QString::fromLocal8Bit(argument); });
    QApplication application(argc, argv);

    // Declared after `application`, so the owner is released before Qt shuts down; holding it here
    // keeps the view alive through exec().
    const HostedView hosted = start(QStringList(arguments.begin(), arguments.end()));
    if (!hosted.view) return 1;
    QWidget& window = *hosted.view;
    window.setWindowTitle(QString::fromUtf8(kMainWindow.title.data(),
                                            static_cast<qsizetype>(kMainWindow.title.size())));
    window.resize(kMainWindow.width, kMainWindow.height);
    window.move(kMainWindow.x, kMainWindow.y);
    window.show();
    return QApplication::exec();
}

}  // namespace ostrel::host
