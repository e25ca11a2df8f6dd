#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotask.h>

namespace ostrel::test {

// The process's Qt application object (a QApplication, so widget tests can share these
// helpers). Every test program that links this library gets one before its first test,
// because sockets, timers and servers made before it would have no event dispatcher:
// tests ask for it here rather than making a second one.
QCoreApplication& ensureQtApplication();

// Turns the event loop for a while, so queued deliveries and socket events happen.
void pumpEvents(std::chrono::milliseconds duration = std::chrono::milliseconds(20));

// A task did not finish within its time limit.
class TaskTimedOut : public std::runtime_error {
public:
    TaskTimedOut() : std::runtime_error("the task did not finish in time") {}
};

namespace detail {

template <typename T>
struct TaskOutcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QPointer<QEventLoop> loop;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    if (outcome->loop) outcome->loop->quit();
}

}  // namespace detail

// Runs the event loop until the task finishes and returns its result, or rethrows its
// error. Unlike QCoro::waitFor it neither hangs on a failed task nor waits forever:
// TaskTimedOut after the limit.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    ensureQtApplication();
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto runner = detail::collect<T>(std::move(task), outcome);
    if (!outcome->done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done) throw TaskTimedOut();
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace ostrel::test
