#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

// Writing coroutines with GCC 12: two faults of that compiler were met in this code base.
//  1. A temporary created inside a co_await expression may be destroyed twice
//     (`co_await run(Thing{})`, `co_await load(std::string(id))`). Make the awaited task,
//     and anything it takes by value, in statements of their own, then
//     `co_await std::move(task)`.
//  2. `co_return name;` moves from `name` even when it is a data member or a captured
//     variable, emptying it for everyone else. Return a copy:
//     `co_return std::shared_ptr<T>(m_value);`.

namespace ostrel {

// Thrown into a task whose owner went away while it waited (see `whileAlive`); ends the
// task quietly.
class OwnerGone : public std::exception {
public:
    const char* what() const noexcept override { return "the owner of the task is gone"; }
};

// Where the exceptions that detached tasks let out go. The default writes them as
// critical messages (the program's debug-print hook keeps those off the console); a test
// installs its own to see them. Returns the reporter it replaces.
using UnhandledReporter = std::function<void(std::exception_ptr)>;
UnhandledReporter setUnhandledReporter(UnhandledReporter reporter);
void reportUnhandled(std::exception_ptr error);

// Whether an exception only says the work was called off (OwnerGone, Cancelled) rather
// than that something failed.
bool isCalledOff(std::exception_ptr error);

namespace detail {

// Whether a continuation was given (an empty std::function was not).
template <class F>
bool given(const F& f) {
    if constexpr (std::is_constructible_v<bool, const F&>) {
        return static_cast<bool>(f);
    } else {
        return true;
    }
}

template <class T, class Then>
QCoro::Task<> runDetached(QPointer<QObject> owner, QCoro::Task<T> task, Then then) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            if (owner && given(then)) then();
        } else {
            T value = co_await std::move(task);
            if (owner && given(then)) then(std::move(value));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!isCalledOff(error)) reportUnhandled(error);
    }
}

}  // namespace detail

// Starts `task` for `owner` (usually the widget that started it) without anyone awaiting
// it. When it ends and `owner` still exists, `then` gets its result on the event loop;
// once `owner` is gone the result is dropped. An exception the task (or `then`) lets out
// goes to the reporter, never nowhere; one that only says the work was called off
// (OwnerGone, Cancelled) is dropped quietly.
//
//     detach(this, m_holder->load(id), [this](Node node) { show(node); });
//
// A task that touches its owner between waits wraps each wait in `whileAlive`.
inline void detach(QObject* owner, QCoro::Task<> task, std::function<void()> then = {}) {
    detail::runDetached(QPointer<QObject>(owner), std::move(task), std::move(then));
}

template <class T, class Then = std::function<void(T)>>
void detach(QObject* owner, QCoro::Task<T> task, Then then = {}) {
    detail::runDetached(QPointer<QObject>(owner), std::move(task), std::move(then));
}

// Awaits `task`, then throws OwnerGone when `owner` went away meanwhile, so the rest of
// the calling task never runs against a deleted widget:
//
//     Node node = co_await whileAlive(this, m_holder->load(id));
//     m_title->setText(node.name);  // `this` is still here
template <class T>
QCoro::Task<T> whileAlive(QPointer<QObject> owner, QCoro::Task<T> task) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        if (!owner) throw OwnerGone();
    } else {
        T value = co_await std::move(task);
        if (!owner) throw OwnerGone();
        co_return value;
    }
}

}  // namespace ostrel
