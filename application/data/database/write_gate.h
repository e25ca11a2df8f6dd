#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace ostrel {

// Orders the writes of this process's connections to one database file, so that the
// program's own writes never wait in SQLite's busy handler behind a side writer of ours
// (one that writes rows nothing else depends on: this device's grant cache).
//
// SQLite lets one connection write at a time, and a connection that finds the file locked
// sleeps in escalating steps (1, 2, 5, 10 ... 100 ms): an edit that met a side commit of a
// millisecond waited ten or more, and a sync's batch longer still. Here the owner's write
// transactions take the gate before BEGIN, and a side writer takes it for each short
// transaction of its own, ends that transaction early as soon as an owner write waits, and
// takes it again only once none does. An owner write thus waits for one side row and a
// COMMIT at most, and never sleeps for it.
//
// Any thread. An owner that asks again on the thread that holds it gets an empty hold; a
// side writer never asks again before letting go.
class WriteGate {
public:
    // The gate of a file, shared by every connection of this process that writes to it;
    // made on the first ask and kept while anyone holds it. An empty path (a database in
    // memory, which no other connection can open) gets a gate of its own.
    static std::shared_ptr<WriteGate> forFile(const std::filesystem::path& file);

    // Held until destroyed.
    class Hold {
    public:
        Hold() = default;
        explicit Hold(WriteGate* gate) : m_gate(gate) {}
        Hold(Hold&& other) noexcept : m_gate(std::exchange(other.m_gate, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                release();
                m_gate = std::exchange(other.m_gate, nullptr);
            }
            return *this;
        }
        ~Hold() { release(); }
        void release();

    private:
        WriteGate* m_gate = nullptr;
    };

    // For a write of the owner's: waits until no one holds the gate. Owners go before side
    // writers.
    [[nodiscard]] Hold owner();
    // For a side writer's transaction: waits until no one holds the gate and no owner write
    // waits for it.
    [[nodiscard]] Hold side();
    // Whether an owner write waits for the gate (or for a side transaction to end): the side
    // writer that holds it commits what it has and lets go.
    bool ownerWaiting() const { return m_ownersWaiting.load(std::memory_order_acquire) > 0; }
    // For a write of the owner's that did not take the gate (a single statement outside a
    // transaction) and found the file locked: when a side writer holds the gate, waits, as
    // an owner write, until it lets go, then keeps the gate for the statement's next try
    // (until statementCommitted, or kStatementTurn at most) and returns true; else returns
    // false at once (the lock is someone else's).
    bool waitForSide();
    // The owner's connection committed a write: a statement's turn taken by waitForSide ends.
    void statementCommitted();

    // How long a statement's turn keeps a side writer out when no commit ends it.
    static constexpr std::chrono::milliseconds kStatementTurn{50};

private:
    void leave();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // ownerStatement: a single statement of the owner's tries again after waiting for a
    // side writer (waitForSide); another owner write may go meanwhile, a side writer not.
    enum class Holder { none, owner, ownerStatement, side };
    Holder m_holder = Holder::none;
    std::thread::id m_ownerThread;
    std::atomic<int> m_ownersWaiting = 0;
};

}  // namespace ostrel
