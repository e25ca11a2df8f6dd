#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/merge/hlc.h"

namespace ostrel {

// The repository's hybrid logical clock, its change hook and its transactions.
//
// Durability: a stamp that goes into stored data is written to the clock's settings row in
// the same transaction as that data (commit), so one edit costs one commit instead of two
// and no stored stamp is ever above the stored clock. Stamps handed out (nextStamp) and
// stamps observed from peers outside a merge are written at once.
//
// The change hook runs once the change is stored, never when its stamp is taken: what it
// starts (a sync pass reads the sync root at once) must see the new rows, or the edit
// would wait for a later pass to leave the device.
class RepositoryClock {
public:
    using WallClock = std::function<std::int64_t()>;
    using ChangeHook = std::function<void()>;

    static constexpr const char* kSetting = "sync.hlc";

    RepositoryClock(VaultDao& dao, OstrelDatabase& db, WallClock wallClock)
        : m_dao(dao), m_db(db), m_wallClock(std::move(wallClock)) {}

    // The next change stamp for stored data, written with the next commit; the change hook
    // runs after that commit.
    std::int64_t order();
    // The same, written at once; the caller stores its data itself and then calls
    // changeStored.
    std::int64_t nextStamp();
    // The clock's last value, without advancing it.
    std::int64_t current();
    // Raises the clock to a peer's stamp (bounded, see Hlc::observe) and writes it at once.
    void observe(std::int64_t remote);
    // Raises the clock; written with the next commit.
    void observePending(std::int64_t remote);
    // The largest stamp a peer may show now.
    std::int64_t observeLimit();
    // Hlc::stepBackIfAhead, written at once.
    bool stepBackIfAhead();

    // Runs the body in one transaction together with the clock's pending value, then the
    // change hook when a stamp was taken for it. A refetchable transaction may be lost to a
    // power loss as a whole, its clock with it (see OstrelDatabase::Durability): no stamp
    // stored by a later full commit can then be above the stored clock either.
    void commit(const std::function<void()>& body,
                OstrelDatabase::Durability durability = OstrelDatabase::Durability::full);
    // A commit in three steps, for a transaction that runs on a worker while holding the
    // connection (OstrelDatabase::transactionHoldingConnection): begun on the loop (the
    // clock's pending value is taken), written inside the transaction on the worker (only
    // the DAO is used there), settled on the loop once it committed (the change hook runs).
    // commit() is the three in one.
    struct PendingCommit {
        std::optional<std::int64_t> unsaved;
    };
    PendingCommit beginCommit() const { return PendingCommit{m_unsaved}; }
    void writeCommit(const PendingCommit& pending);
    void settleCommit(const PendingCommit& pending);
    // Data stamped with nextStamp (or outside commit) is stored: runs the change hook it
    // owes.
    void changeStored();

    std::uint64_t setOnChange(ChangeHook hook);
    void clearOnChange(std::uint64_t token);
    bool hasOnChange() const { return static_cast<bool>(m_onChange); }
    // Calls the change hook, if any.
    void signalChange() {
        if (m_onChange) m_onChange();
    }

    std::int64_t wallNow() const { return m_wallClock(); }
    const WallClock& wallClock() const { return m_wallClock; }

private:
    Hlc& hlc();
    void persist();

    VaultDao& m_dao;
    OstrelDatabase& m_db;
    WallClock m_wallClock;
    std::optional<Hlc> m_hlc;
    // The clock's last value when it is newer than the stored row.
    std::optional<std::int64_t> m_unsaved;
    ChangeHook m_onChange;
    std::uint64_t m_onChangeToken = 0;
    // A stamp was taken for data not stored yet.
    bool m_changeOwed = false;
};

}  // namespace ostrel
