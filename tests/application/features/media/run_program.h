#pragma once

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <string>

namespace ostrel::test {

struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the program while the event loop keeps turning, so the server in this very thread
// answers it.
inline Ran run(const QString& program, const QStringList& arguments) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

}  // namespace ostrel::test
