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
#include "tests/support/qt/fake_timers.h"
#include "tests/support/qt/memory_channel.h"

namespace ostrel::test {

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
