#include <gtest/gtest.h>

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/completer.h"

namespace ostrel {
namespace {

// A coroutine its owner may destroy while it waits (QCoro's tasks never destroy a frame
// that has not finished).
struct Owned {
    struct promise_type {
        Owned get_return_object() { return Owned(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    explicit Owned(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}
    Owned(Owned&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Owned& operator=(Owned&&) = delete;
    ~Owned() {
        if (m_handle) m_handle.destroy();
    }
    bool done() const { return m_handle.done(); }

private:
    std::coroutine_handle<promise_type> m_handle;
};

Owned waitFirst(Completer<int> a, Completer<std::string> b, std::optional<std::size_t>& first) {
    first = co_await firstOf(a, b);
}

TEST(CompleterTest, FirstOfGivesTheFirstToFinishAndLeavesTheOthers) {
    struct Case {
        const char* name;
        std::function<void(Completer<int>&, Completer<std::string>&)> before;  // ahead of the wait
        std::function<void(Completer<int>&, Completer<std::string>&)> during;
        std::size_t first;
    };
    const Case cases[] = {
        {"the second completes", {}, [](auto&, auto& b) { b.complete("late"); }, 1},
        {"the first fails", {}, [](auto& a, auto&) { a.fail(std::runtime_error("gone")); }, 0},
        {"both had finished", [](auto& a, auto& b) {
             b.complete("b");
             a.complete(1);
         }, {}, 0},
    };
    for (const Case& c : cases) {
        Completer<int> a;
        Completer<std::string> b;
        if (c.before) c.before(a, b);
        std::optional<std::size_t> first;
        Owned waiting = waitFirst(a, b, first);
        if (c.during) {
            EXPECT_EQ(a.waiterCount() + b.waiterCount(), 2u) << c.name;
            c.during(a, b);
        }
        EXPECT_TRUE(waiting.done()) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        // The loser holds no frame: finishing it later resumes nothing.
        EXPECT_EQ(a.waiterCount() + b.waiterCount(), 0u) << c.name;
        a.complete(2);
        b.complete("later");
    }
}

Owned waitOn(Completer<int> a, std::function<void()> then) {
    co_await a;
    then();
}

Owned waitFirstThenOn(Completer<int> a, Completer<std::string> b, Completer<bool> c, bool& ended) {
    co_await firstOf(a, b);
    co_await c;
    ended = true;
}

// complete() resumes its waiters on the caller's stack; one resumed there may end the wait
// of another that is still on the list, which must then not be resumed from it.
TEST(CompleterTest, AWaiterResumedInsideCompleteMayEndTheWaitOfAnother) {
    Completer<int> a;
    Completer<std::string> b;
    Completer<bool> c;
    bool ended = false;
    // Waits on a ahead of the other, and finishes b when resumed: the other wakes through b.
    Owned first = waitOn(a, [b]() mutable { b.complete("b"); });
    Owned second = waitFirstThenOn(a, b, c, ended);
    a.complete(1);
    EXPECT_FALSE(ended) << "resumed twice: once through b, once more through a while waiting on c";
    EXPECT_EQ(c.waiterCount(), 1u);
    c.complete(true);
    EXPECT_TRUE(ended);

    // A waiter resumed there may also destroy the frame of one still on the list.
    Completer<int> d;
    std::optional<Owned> victim;
    Owned killer = waitOn(d, [&victim] { victim.reset(); });
    victim.emplace(waitOn(d, [] { FAIL() << "a destroyed frame was resumed"; }));
    d.complete(1);
    EXPECT_TRUE(killer.done());
    EXPECT_FALSE(victim.has_value());
}

TEST(CompleterTest, AFrameDestroyedWhileItWaitsStopsWaiting) {
    Completer<int> a;
    Completer<std::string> b;
    std::optional<std::size_t> first;
    {
        Owned single = waitOn(a, [] { FAIL() << "a destroyed frame was resumed"; });
        Owned either = waitFirst(a, b, first);
        EXPECT_EQ(a.waiterCount(), 2u);
        EXPECT_EQ(b.waiterCount(), 1u);
    }
    EXPECT_EQ(a.waiterCount(), 0u);
    EXPECT_EQ(b.waiterCount(), 0u);
    a.complete(1);
    b.complete("b");
    EXPECT_FALSE(first.has_value());
}

}  // namespace
}  // namespace ostrel
