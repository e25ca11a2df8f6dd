#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel {

// A result set once and awaited by any number of coroutines. Waiters that arrive
// before the result are resumed in arrival order when it is set; later ones get it at
// once. An error is rethrown to every waiter.
template <class T>
class Completer {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error != nullptr; }
    };

public:
    bool isCompleted() const { return m_state->done(); }

    void complete(T value) {
        if (m_state->done()) return;
        m_state->value.emplace(std::move(value));
        resumeWaiters();
    }

    void completeError(std::exception_ptr error) {
        if (m_state->done()) return;
        m_state->error = std::move(error);
        resumeWaiters();
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        bool await_ready() const noexcept { return m_state->done(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiters.push_back(waiter); }
        T await_resume() const {
            if (m_state->error) std::rethrow_exception(m_state->error);
            return *m_state->value;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    void resumeWaiters() {
        // A resumed waiter may await this completer again or drop the last other
        // reference to it: work on a private copy of the list and keep the state alive.
        auto keep = m_state;
        auto waiters = std::exchange(keep->waiters, {});
        for (auto waiter : waiters) waiter.resume();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace ostrel
