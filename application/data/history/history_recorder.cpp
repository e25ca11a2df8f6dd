#include "application/data/history/history_recorder.h"

#include <chrono>

#include "crypto/common/scope_exit.h"

namespace ostrel {
namespace {

constexpr std::size_t kIdBytes = 12;

// Rounds toward minus infinity, also for times before the epoch.
std::int64_t floorMillis(std::int64_t micros) {
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

}  // namespace

std::int64_t HistoryRecorder::systemMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

HistoryRecorder::HistoryRecorder(VaultDao dao, HistoryCrypto historyCrypto,
                                 crypto::HardwareSecretSource& hardwareSecret, crypto::CryptoBackend& backend,
                                 MicrosClock clock)
    : m_dao(std::move(dao)),
      m_crypto(historyCrypto),
      m_hardwareSecret(hardwareSecret),
      m_backend(backend),
      m_clock(std::move(clock)) {}

std::string HistoryRecorder::randomId() { return toHex(m_backend.randomBytes(kIdBytes)); }

void HistoryRecorder::record(HistoryKind kind, const Details& details) noexcept {
    try {
        const HistoryEvent event{randomId(),        kind,
                                 floorMillis(m_clock()), true,
                                 details.peerName,   details.peerFingerprint,
                                 details.transport,  details.detail};
        HistoryRecord record;
        {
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
