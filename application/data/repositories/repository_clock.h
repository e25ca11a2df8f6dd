#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/sync/hlc.h"

namespace ostrel {

// The repository's hybrid logical clock, its change hook and its transactions.
//
// Durability: a stamp that goes into stored data is written to the clock's settings row in
// the same transaction as that data (commit), so one edit costs one commit instead of two
// and no stored stamp is ever above the stored clock. Stamps handed out (nextStamp) and
// stamps observed from peers outside a merge are written at once.
class RepositoryClock {
public:
    using WallClock = std::function<std::int64_t()>;
    using ChangeHook = std::function<void()>;

    static constexpr const char* kSetting = "sync.hlc";

    RepositoryClock(VaultDao& dao, OstrelDatabase& db, WallClock wallClock)
        : m_dao(dao), m_db(db), m_wallClock(std::move(wallClock)) {}

    // The next change stamp for stored data, after calling the change hook; written with
    // the next commit.
    std::int64_t order();
    // The same, written at once.
    std::int64_t nextStamp();
    // The clock's last value, without advancing it.
    std::int64_t current();
    // Raises the clock to a peer's stamp (bounded, see Hlc::observe) and writes it at once.
    void observe(std::int64_t remote);
    // Raises the clock; written with the next commit.
    void observePending(std::int64_t remote);
    // The largest stamp a peer may show now.
    std::int64_t observeLimit();

    // Runs the body in one transaction together with the clock's pending value.
    void commit(const std::function<void()>& body);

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
};

}  // namespace ostrel
