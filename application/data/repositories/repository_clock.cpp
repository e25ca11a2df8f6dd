#include "application/data/repositories/repository_clock.h"

#include <string>

namespace ostrel {

Hlc& RepositoryClock::hlc() {
    if (!m_hlc) {
        const std::int64_t last = Hlc::parseStored(m_dao.readSetting(kSetting));
        m_hlc.emplace(m_wallClock, last, [this](std::int64_t value) { m_unsaved = value; });
    }
    return *m_hlc;
}

void RepositoryClock::persist() {
    if (!m_unsaved) return;
    m_dao.writeSetting(kSetting, std::to_string(*m_unsaved));
    m_unsaved.reset();
}

std::int64_t RepositoryClock::order() {
    m_changeOwed = true;
    return hlc().now();
}

std::int64_t RepositoryClock::nextStamp() {
    const std::int64_t stamp = order();
    persist();
    return stamp;
}

std::int64_t RepositoryClock::current() { return hlc().last(); }

void RepositoryClock::observe(std::int64_t remote) {
    hlc().observe(remote);
    persist();
}

void RepositoryClock::observePending(std::int64_t remote) { hlc().observe(remote); }

std::int64_t RepositoryClock::observeLimit() { return hlc().observeLimit(); }

bool RepositoryClock::stepBackIfAhead() {
    if (!hlc().stepBackIfAhead()) return false;
    persist();
    return true;
}

void RepositoryClock::commit(const std::function<void()>& body, OstrelDatabase::Durability durability) {
    const PendingCommit pending = beginCommit();
    m_db.transaction(
        [&] {
            writeCommit(pending);
            body();
        },
        durability);
    settleCommit(pending);
}

void RepositoryClock::writeCommit(const PendingCommit& pending) {
    if (pending.unsaved) m_dao.writeSetting(kSetting, std::to_string(*pending.unsaved));
}

void RepositoryClock::settleCommit(const PendingCommit& pending) {
    // A stamp taken while the transaction ran is still to be written.
    if (m_unsaved == pending.unsaved) m_unsaved.reset();
    changeStored();
}

void RepositoryClock::changeStored() {
    if (!m_changeOwed) return;
    m_changeOwed = false;
    signalChange();
}

std::uint64_t RepositoryClock::setOnChange(ChangeHook hook) {
    m_onChange = std::move(hook);
    return ++m_onChangeToken;
}

void RepositoryClock::clearOnChange(std::uint64_t token) {
    if (token == m_onChangeToken) m_onChange = nullptr;
}

}  // namespace ostrel
