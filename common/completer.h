#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

// A one-shot result that coroutines can co_await: completed once with a value or an
// error, later completions are ignored. Waiting coroutines resume synchronously inside
// complete()/fail(), on the caller's stack, so callers must expect re-entrance. Copies
// share one result; a completer dropped unfinished leaves its waiters suspended.
template <typename T>
class Completer {
public:
    Completer() : m_state(std::make_shared<State>()) {}

    bool isCompleted() const { return m_state->value.has_value() || m_state->error != nullptr; }

    // False when the completer had already finished.
    bool complete(T value) {
        if (isCompleted()) return false;
        m_state->value.emplace(std::move(value));
        resumeAll();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (isCompleted()) return false;
        m_state->error = std::move(error);
        resumeAll();
        return true;
    }

    template <typename E>
    bool fail(E error) {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    // Each waiter receives a copy of the value (the last one moves it out when T is not
    // copyable: only one waiter may then ask).
    auto operator co_await() const noexcept { return Awaiter{m_state}; }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value() || state->error != nullptr; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
        T await_resume() {
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (std::is_copy_constructible_v<T>) {
                return *state->value;
            } else {
                return std::move(*state->value);
            }
        }
    };

    void resumeAll() {
        // Keep the state alive and take the list first: a resumed waiter may drop us.
        const std::shared_ptr<State> state = m_state;
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(state->waiters);
        for (auto handle : waiters) handle.resume();
    }

    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
