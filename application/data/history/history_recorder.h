#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "application/data/database/vault_dao.h"
#include "application/data/history/history_crypto.h"
#include "application/data/history/history_event.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

// Writes connection events (a device linked, a sync, items shared or received) as
// sealed rows of the history table, keeping the newest 500. Recording never fails the
// caller: a lost event is accepted.
class HistoryRecorder {
public:
    // Milliseconds since the Unix epoch: the program's one clock (wallClockOf).
    using WallClock = std::function<std::int64_t()>;

    struct Details {
        std::optional<std::string> detail;
        std::optional<std::string> peerFingerprint;
        std::optional<std::string> peerName;
        std::optional<std::string> transport;
    };

    HistoryRecorder(VaultDao dao, HistoryCrypto historyCrypto, crypto::HardwareSecretSource& hardwareSecret,
                    crypto::CryptoBackend& backend, WallClock clock);

    // Seals the event under the device secret, inserts it and prunes the table. Swallows
    // every error (no device secret, a database error); nothing is written when sealing
    // fails.
    void record(HistoryKind kind, const Details& details = {}) noexcept;

private:
    std::string randomId();

    VaultDao m_dao;
    HistoryCrypto m_crypto;
    crypto::HardwareSecretSource& m_hardwareSecret;
    crypto::CryptoBackend& m_backend;
    WallClock m_clock;
};

}  // namespace ostrel
