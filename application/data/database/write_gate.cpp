#include "application/data/database/write_gate.h"

#include <map>
#include <system_error>

namespace ostrel {

std::shared_ptr<WriteGate> WriteGate::forFile(const std::filesystem::path& file) {
    if (file.empty()) return std::make_shared<WriteGate>();
    // The same file by whatever path it was opened.
    std::error_code failed;
    std::filesystem::path key = std::filesystem::weakly_canonical(file, failed);
    if (failed) key = std::filesystem::absolute(file);
    static std::mutex registryLock;
    static std::map<std::filesystem::path, std::weak_ptr<WriteGate>> registry;
    const std::lock_guard lock(registryLock);
    std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<WriteGate>& slot = registry[key];
    std::shared_ptr<WriteGate> gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<WriteGate>();
        slot = gate;
    }
    return gate;
}

void WriteGate::Hold::release() {
    if (m_gate == nullptr) return;
    std::exchange(m_gate, nullptr)->leave();
}

WriteGate::Hold WriteGate::owner() {
    std::unique_lock lock(m_mutex);
    // Already this thread's: the caller goes on as it would without the gate (a BEGIN inside
    // a transaction is refused by SQLite, not left waiting for itself).
    if (m_holder == Holder::owner && m_ownerThread == std::this_thread::get_id()) return Hold();
    // A statement's turn is the owner's own: its connection runs one call at a time.
    if (m_holder == Holder::owner || m_holder == Holder::side) {
        ++m_ownersWaiting;
        m_changed.wait(lock, [this] { return m_holder == Holder::none || m_holder == Holder::ownerStatement; });
        --m_ownersWaiting;
    }
    m_holder = Holder::owner;
    m_ownerThread = std::this_thread::get_id();
    return Hold(this);
}

WriteGate::Hold WriteGate::side() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_holder == Holder::none && !ownerWaiting()) break;
        if (m_holder == Holder::ownerStatement) {
            // A statement that never commits (it failed, or changed nothing) does not say so:
            // its turn lapses.
            if (!m_changed.wait_for(lock, kStatementTurn, [this] { return m_holder != Holder::ownerStatement; })) {
                m_holder = Holder::none;
            }
            continue;
        }
        m_changed.wait(lock);
    }
    m_holder = Holder::side;
    return Hold(this);
}

bool WriteGate::waitForSide() {
    std::unique_lock lock(m_mutex);
    if (m_holder != Holder::side) return false;
    ++m_ownersWaiting;
    m_changed.wait(lock, [this] { return m_holder != Holder::side; });
    --m_ownersWaiting;
    // The statement's try again goes before the side writer's next transaction.
    if (m_holder == Holder::none) m_holder = Holder::ownerStatement;
    return true;
}

void WriteGate::statementCommitted() {
    {
        const std::lock_guard lock(m_mutex);
        if (m_holder != Holder::ownerStatement) return;
        m_holder = Holder::none;
    }
    m_changed.notify_all();
}

void WriteGate::leave() {
    {
        const std::lock_guard lock(m_mutex);
        m_holder = Holder::none;
        m_ownerThread = {};
    }
    m_changed.notify_all();
}

}  // namespace ostrel
