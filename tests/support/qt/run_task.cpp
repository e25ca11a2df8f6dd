#include "tests/support/qt/run_task.h"

#include "tests/support/qt/qt_app.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace ostrel::test {

QCoreApplication& ensureQtApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The one application object of the test program; it is never destroyed, because
    // tearing it down from an exit handler crashes once Qt's own statics are gone.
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
