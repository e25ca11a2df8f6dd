#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/data/sync/auto_sync_service.h"
#include "common/completer.h"
#include "tests/support/qt/memory_channel.h"

namespace ostrel::test {

// Timers that fire only when the test moves time on.
class FakeSyncTimers final : public SyncTimers {
public:
    struct Timer {
        std::int64_t due = 0;
        std::int64_t interval = 0;  // 0: once
        std::function<void()> fire;
        bool live = true;
    };
    class FakeHandle final : public Handle {
    public:
        explicit FakeHandle(std::shared_ptr<Timer> timer) : m_timer(std::move(timer)) {}
        ~FakeHandle() override { m_timer->live = false; }

    private:
        std::shared_ptr<Timer> m_timer;
    };

    std::unique_ptr<Handle> once(std::chrono::milliseconds delay, std::function<void()> fire) override {
        return add(delay.count(), 0, std::move(fire));
    }
    std::unique_ptr<Handle> every(std::chrono::milliseconds interval, std::function<void()> fire) override {
        return add(interval.count(), interval.count(), std::move(fire));
    }

    // Moves time on by `ms`, firing what falls due in order.
    void advance(std::int64_t ms) {
        const std::int64_t until = now + ms;
        for (;;) {
            std::shared_ptr<Timer> next;
            for (const auto& timer : m_timers) {
                if (timer->live && timer->due <= until && (!next || timer->due < next->due)) next = timer;
            }
            if (!next) break;
            now = next->due;
            if (next->interval > 0) {
                next->due += next->interval;
            } else {
                next->live = false;
            }
            next->fire();
        }
        now = until;
        std::erase_if(m_timers, [](const auto& t) { return !t->live; });
    }
    std::size_t liveCount() const {
        return static_cast<std::size_t>(std::count_if(m_timers.begin(), m_timers.end(), [](const auto& t) { return t->live; }));
    }

    std::int64_t now = 0;

private:
    std::unique_ptr<Handle> add(std::int64_t delay, std::int64_t interval, std::function<void()> fire) {
        auto timer = std::make_shared<Timer>(Timer{now + delay, interval, std::move(fire)});
        m_timers.push_back(timer);
        return std::make_unique<FakeHandle>(timer);
    }
    std::vector<std::shared_ptr<Timer>> m_timers;
};

// A session whose answers the test decides.
class FakeEngineSession final : public EngineSession {
public:
    struct Script {
        // What each round reports; a round waits for `gate` when one is set.
        bool completes = true;
        bool inSyncAfter = true;
        bool allowed = true;
        bool clockAhead = false;
        // Whether the peer still belongs to the account when the engine rechecks it.
        bool admitted = true;
        std::optional<Completer<bool>> gate;
    };

    FakeEngineSession(EngineSessionHooks hooks, std::shared_ptr<Script> script)
        : hooks(std::move(hooks)), script(std::move(script)) {}

    QCoro::Task<bool> syncNow() override {
        ++rounds;
        if (script->gate) {
            Completer<bool> gate = *script->gate;
            co_await gate;
        }
        if (closed) co_return false;
        m_inSync = script->completes && script->inSyncAfter;
        co_return script->completes;
    }
    QCoro::Task<void> close() override {
        closed = true;
        co_return;
    }
    bool syncAllowed() const override { return script->allowed && !closed; }
    bool inSync() const override { return m_inSync; }
    bool peerClockAhead() const override { return script->clockAhead; }
    void sendRevocation(const Bytes& notice) override { revocationsSent.push_back(notice); }
    bool recheck() override {
        ++rechecks;
        return script->admitted && syncAllowed();
    }

    EngineSessionHooks hooks;
    // The engine let go of it (see HeldEngineSession).
    bool released = false;
    int rechecks = 0;
    std::shared_ptr<Script> script;
    int rounds = 0;
    bool closed = false;
    std::vector<Bytes> revocationsSent;

private:
    bool m_inSync = false;
};

// What the engine holds of a FakeEngineSession that the test keeps: the test can look at
// a session after the engine released it, and sees when that happened.
class HeldEngineSession final : public EngineSession {
public:
    explicit HeldEngineSession(FakeEngineSession& fake) : m_fake(fake) {}
    ~HeldEngineSession() override { m_fake.released = true; }

    QCoro::Task<bool> syncNow() override { return m_fake.syncNow(); }
    QCoro::Task<void> close() override { return m_fake.close(); }
    bool syncAllowed() const override { return m_fake.syncAllowed(); }
    bool inSync() const override { return m_fake.inSync(); }
    bool peerClockAhead() const override { return m_fake.peerClockAhead(); }
    void sendRevocation(const Bytes& notice) override { m_fake.sendRevocation(notice); }
    bool recheck() override { return m_fake.recheck(); }

private:
    FakeEngineSession& m_fake;
};

// A rendezvous the test drives: it lists what the test says and dials into memory.
class FakeRendezvous final : public link::Rendezvous {
public:
    explicit FakeRendezvous(int* live, int* tornDown = nullptr) : m_live(live), m_tornDown(tornDown) { ++*m_live; }
    ~FakeRendezvous() override {
        --*m_live;
        // Taken away while it was still coming up: whoever started it was not waited for.
        if (m_starting && m_tornDown) ++*m_tornDown;
        if (m_alive) *m_alive = false;
    }

    QCoro::Task<void> start() override {
        m_starting = true;
        const std::shared_ptr<bool> alive = m_alive;
        if (startGate) {
            Completer<bool> gate = *startGate;
            co_await gate;
        }
        if (!*alive) co_return;
        m_starting = false;
        m_started = true;
    }
    QCoro::Task<void> stop() override {
        m_started = false;
        co_return;
    }
    bool isStarted() const override { return m_started; }
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(link::RendezvousPeer peer) override {
        dialled.push_back(peer.id);
        if (!reachable) co_return std::unique_ptr<link::MessageChannel>();
        auto [mine, theirs] = makeMemoryChannelPair();
        others.push_back(std::move(theirs));
        co_return std::unique_ptr<link::MessageChannel>(std::move(mine));
    }
    std::vector<link::RendezvousPeer> peers() const override { return {}; }

    void list(const std::vector<std::string>& fingerprints) {
        std::vector<link::RendezvousPeer> peers;
        for (const std::string& fp : fingerprints) peers.push_back({fp, fp});
        emit peersChanged(peers);
    }
    void connectIn() {
        auto [mine, theirs] = makeMemoryChannelPair();
        others.push_back(std::move(theirs));
        emit incoming(mine.release());
    }

    std::vector<std::string> dialled;
    bool reachable = true;
    std::optional<Completer<bool>> startGate;
    std::vector<std::unique_ptr<MemoryChannel>> others;

private:
    int* m_live;
    int* m_tornDown;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_starting = false;
    bool m_started = false;
};

}  // namespace ostrel::test
