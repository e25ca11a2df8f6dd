#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel::test {

namespace detail {

template <class T>
QCoro::Task<std::optional<T>> captureResult(QCoro::Task<T> task, std::exception_ptr& error) {
    try {
        co_return co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    co_return std::nullopt;
}

inline QCoro::Task<> captureDone(QCoro::Task<> task, std::exception_ptr& error) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

}  // namespace detail

// Runs the event loop until the task is done and returns its result, rethrowing its
// error (QCoro::waitFor alone would wait forever for a task that throws).
template <class T>
T waitFor(QCoro::Task<T> task) {
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        QCoro::waitFor(detail::captureDone(std::move(task), error));
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result = QCoro::waitFor(detail::captureResult(std::move(task), error));
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace ostrel::test
