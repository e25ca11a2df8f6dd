#include "tests/support/qt/run_task.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/qt/qt_app.h"

namespace ostrel::test {

QCoreApplication& ensureQtApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The one widget application of the program, so widget tests can share the helpers.
    // It is never destroyed: tearing it down at exit, after Qt's own statics, crashes.
    return qtApp();
}

void pumpEvents(std::chrono::milliseconds duration) {
    ensureQtApplication();
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {

// Sockets, timers and servers made before the application object would have no event
// dispatcher, so every program that links these helpers gets one before its first test.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ensureQtApplication(); }
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

}  // namespace ostrel::test
