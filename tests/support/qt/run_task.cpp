#include "tests/support/qt/run_task.h"

#include <memory>

#include <QApplication>
#include <gtest/gtest.h>

namespace ostrel::test {

QCoreApplication& ensureQtApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) return *app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ostrel-tests";
    static char* argv[] = {name, nullptr};
    // A widget application, so widget tests can share the helpers; test programs run
    // with QT_QPA_PLATFORM=offscreen.
    static std::unique_ptr<QApplication> app = std::make_unique<QApplication>(argc, argv);
    return *app;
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
