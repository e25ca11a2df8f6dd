/*
 * Builds an event with a random id and the current time, seals it, inserts the row and then prunes
 * the table. One catch-all surrounds these steps, so a failure skips the ones after it and never
 * reaches the caller.
 */
#include "application/data/history/history_recorder.h"

#include "crypto/common/scope_exit.h"

namespace ostrel {
namespace {

// 12 bytes become the 24 hex digits of an event id.
constexpr std::size_t kIdBytes = 12;

}  // namespace

HistoryRecorder::HistoryRecorder(VaultDao dao, HistoryCrypto historyCrypto,
                                 crypto::HardwareSecretSource& hardwareSecret, crypto::CryptoBackend& backend,
                                 WallClock clock)
    : m_dao(std::move(dao)),
      m_crypto(historyCrypto),
      m_hardwareSecret(hardwareSecret),
      m_backend(backend),
      m_clock(std::move(clock)) {}

std::string HistoryRecorder::randomId() { return toHex(m_backend.randomBytes(kIdBytes)); }

void HistoryRecorder::record(HistoryKind kind, const Details& details) noexcept {
    try {
        // The values follow the field order of HistoryEvent; its last four are all optional
        // strings, so a swap would still compile.
        const HistoryEvent event{randomId(),       kind,
                                 m_clock(),        true,
                                 details.peerName, details.peerFingerprint,
                                 details.transport, details.detail};
        HistoryRecord record;
        {
            // The secret is destroyed at the end of this block, before the database is touched.
            crypto::SecureBytes secret = m_hardwareSecret.obtain();
            crypto::ScopeExit destroySecret([&] { secret.destroy(); });
            record = m_crypto.seal(event, secret);
        }
        m_dao.writeHistory(record);
        m_dao.pruneHistory();
    } catch (...) {
        // A connection event is worth less than the sync or share that caused it.
    }
}

}  // namespace ostrel
