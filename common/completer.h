#pragma once

#include <algorithm>
#include <array>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

namespace detail {

// What every completer's shared result has whatever its type: whether it finished and
// who waits on it.
struct CompleterCore {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiters;

    // Takes the waiters one at a time from the live list rather than from a copy: a
    // waiter resumed here may make another stop waiting (destroy its frame, or resume it
    // through a second completer), and that one must then not be resumed from here.
    // The caller keeps the core alive, since a resumed waiter may drop every completer.
    void resumeAll() {
        while (!waiters.empty()) {
            const std::coroutine_handle<> handle = waiters.front();
            waiters.erase(waiters.begin());
            handle.resume();
        }
    }

    void remove(std::coroutine_handle<> handle) { std::erase(waiters, handle); }
};

template <std::size_t N>
class FirstOf;

}  // namespace detail

// A one-shot result that coroutines can co_await: completed once with a value or an
// error, later completions are ignored. Waiting coroutines resume synchronously inside
// complete()/fail(), on the caller's stack, so callers must expect re-entrance. Copies
// share one result; a completer dropped unfinished leaves its waiters suspended. A
// waiter whose frame is destroyed while it waits stops waiting; to wait for whichever
// of several completers finishes first, co_await firstOf(...), which leaves nothing
// waiting on the others.
template <typename T>
class Completer {
public:
    Completer() : m_state(std::make_shared<State>()) {}

    // One completed already with `value`: awaiting it goes straight on.
    static Completer completedWith(T value) {
        Completer done;
        done.complete(std::move(value));
        return done;
    }

    bool isCompleted() const { return m_state->finished; }

    // How many coroutines wait on it now (none once it finished).
    std::size_t waiterCount() const { return m_state->waiters.size(); }

    // False when the completer had already finished.
    bool complete(T value) {
        if (isCompleted()) return false;
        m_state->value.emplace(std::move(value));
        finish();
        return true;
    }

    bool fail(std::exception_ptr error) {
        if (isCompleted()) return false;
        m_state->error = std::move(error);
        finish();
        return true;
    }

    template <typename E>
    bool fail(E error) {
        return fail(std::make_exception_ptr(std::move(error)));
    }

    // Each waiter receives a copy of the value (the last one moves it out when T is not
    // copyable: only one waiter may then ask).
    auto operator co_await() const noexcept { return Awaiter(m_state); }

private:
    template <std::size_t N>
    friend class detail::FirstOf;

    struct State : detail::CompleterCore {
        std::optional<T> value;
        std::exception_ptr error;
    };

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        // Runs when the waiting frame is destroyed while it waits.
        ~Awaiter() {
            if (m_waiting) m_state->remove(m_waiting);
        }

        bool await_ready() const noexcept { return m_state->finished; }
        void await_suspend(std::coroutine_handle<> handle) {
            m_state->waiters.push_back(handle);
            m_waiting = handle;
        }
        T await_resume() {
            m_waiting = nullptr;  // resumeAll took it off the list
            if (m_state->error) std::rethrow_exception(m_state->error);
            if constexpr (std::is_copy_constructible_v<T>) {
                return *m_state->value;
            } else {
                return std::move(*m_state->value);
            }
        }

    private:
        std::shared_ptr<State> m_state;
        std::coroutine_handle<> m_waiting;
    };

    void finish() {
        const std::shared_ptr<State> state = m_state;
        state->finished = true;
        state->resumeAll();
    }

    std::shared_ptr<State> m_state;
};

namespace detail {

template <std::size_t N>
class FirstOf {
public:
    template <typename... Ts>
    explicit FirstOf(const Completer<Ts>&... completers) : m_cores{completers.m_state...} {}
    // GCC moves the awaitable into the frame when a promise's await_transform hands it
    // back as an rvalue (QCoro's does): that happens before anything is registered.
    FirstOf(FirstOf&& other) noexcept
        : m_cores(std::move(other.m_cores)), m_waiting(std::exchange(other.m_waiting, nullptr)) {}
    FirstOf& operator=(FirstOf&&) = delete;
    ~FirstOf() { leave(); }

    bool await_ready() const noexcept { return firstFinished() < N; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_waiting = handle;
        for (const auto& core : m_cores) core->waiters.push_back(handle);
    }
    std::size_t await_resume() {
        leave();
        return firstFinished();
    }

private:
    std::size_t firstFinished() const {
        for (std::size_t i = 0; i < N; ++i) {
            if (m_cores[i]->finished) return i;
        }
        return N;
    }
    // Off every list, whichever completer resumed us (or none, when the frame goes).
    void leave() {
        if (!m_waiting) return;
        for (const auto& core : m_cores) core->remove(m_waiting);
        m_waiting = nullptr;
    }

    std::array<std::shared_ptr<CompleterCore>, N> m_cores;
    std::coroutine_handle<> m_waiting;
};

}  // namespace detail

// Waits until one of the completers has finished (completed or failed) and gives its
// position in the arguments (the first such position when several have). Nothing stays
// waiting on the others, so a completer that never finishes holds no frame; co_await the
// winner afterwards for its value.
template <typename... Ts>
detail::FirstOf<sizeof...(Ts)> firstOf(const Completer<Ts>&... completers) {
    return detail::FirstOf<sizeof...(Ts)>(completers...);
}

}  // namespace ostrel
