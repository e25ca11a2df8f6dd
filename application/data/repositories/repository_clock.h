#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/merge/clock_agreement.h"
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
    // The first and last stamp this device gave its own changes since its clock last agreed
    // with a peer's or went back, and the time (ms) it took the last one at ("first last at",
    // decimal): what to stamp again should it turn out to have run behind.
    static constexpr const char* kTypedSetting = "sync.hlc.typed";

    // Work typed under a clock found off, still to be stamped again.
    struct WrongClock {
        // How far off it was, in milliseconds: negative when it ran ahead.
        std::int64_t shiftMs = 0;
        // Behind: the stamps this device gave its own changes meanwhile, and the time it
        // took the last of them at by its wrong clock.
        std::int64_t typedFrom = 0;
        std::int64_t typedTo = -1;
        std::int64_t typedAtMs = 0;
        bool operator==(const WrongClock&) const = default;
    };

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

    // ---- Agreeing with the other devices' clocks ----

    // The time this device's stamps follow: its wall clock, corrected by what the other
    // devices' clocks read (ClockAgreement). What it sends a peer as its time.
    std::int64_t agreedNow();
    // What to add to the wall clock to reach the agreed time; 0 while it is right.
    std::int64_t correctionMs() const { return m_agreement.correctionMs({m_wallClock(), steadyNow()}); }
    // Takes what a peer's clock read (`peerTimeMs`, its agreed time, with its clock value
    // `peerStamp` when it sent one) at this device's wall-clock time `ownWallMs`. When this
    // device's clock turns out to be off, its stamps follow the agreed time from here on and
    // the work typed under the wrong clock is left to stamp again (wrongClock); when it
    // agrees with the peer's, what it typed is taken as right.
    void notePeerClock(const std::string& peer, std::int64_t peerTimeMs, std::optional<std::int64_t> peerStamp,
                       std::int64_t ownWallMs);
    // That peer's clock differs from the agreed time by more than the allowance; nothing
    // when it has not been read.
    std::optional<bool> peerClockDiffers(const std::string& peer) const { return m_agreement.peerDiffers(peer); }
    const std::optional<WrongClock>& wrongClock() const { return m_wrongClock; }
    // That work is stamped again (or none of it is left).
    void wrongClockSettled(const WrongClock& settled);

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
        std::optional<std::string> typedUnsaved;
    };
    PendingCommit beginCommit() const { return PendingCommit{m_unsaved, m_typedUnsaved}; }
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
    struct Typed {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::int64_t atMs = 0;
    };
    Hlc& hlc();
    void persist();
    // A stamp this device gave a change of its own.
    void noteTyped(std::int64_t stamp);
    void setTyped(std::optional<Typed> typed);
    // A clock nobody sets, in milliseconds: what the readings of peers' clocks are kept by.
    static std::int64_t steadyNow();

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
    ClockAgreement m_agreement{Hlc::kMaxLeadMs};
    std::optional<Typed> m_typed;
    // The typed range's settings text when newer than the stored row.
    std::optional<std::string> m_typedUnsaved;
    std::optional<WrongClock> m_wrongClock;
};

}  // namespace ostrel
