/*
 * Runs a child process under a nested event loop that ends on finish, error or time limit, then
 * collects its exit code and output.
 */
#include "tests/support/qt/run_process.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace ostrel::test {

ProcessRun runProcess(const QString& program, const QStringList& arguments, const QByteArray& input,
                      std::chrono::milliseconds limit) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    process.start(program, arguments);
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    loop.exec();
    // An error or the limit can end the loop while the child still runs; killed, it has no normal
    // exit, so its code becomes -1.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

}  // namespace ostrel::test
