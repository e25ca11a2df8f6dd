/*
 * Turns a connection event into a sealed row and back. Both directions derive the same key afresh
 * from the hardware secret, use it for one AEAD call with a fixed label as associated data, and
 * destroy it on the way out. Sealing lets errors through, while opening turns them into an empty
 * result.
 */
#include "application/data/history/history_crypto.h"

#include <exception>

#include "crypto/common/json_reader.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

crypto::SecureBytes HistoryCrypto::key(const crypto::SecureBytes& hardwareSecret) {
    return m_backend->hkdf(toBytes(kKeyInfo), hardwareSecret.bytes(), ByteView());
}

HistoryRecord HistoryCrypto::seal(const HistoryEvent& event, const crypto::SecureBytes& hardwareSecret) {
    crypto::SecureBytes historyKey = key(hardwareSecret);
    crypto::ScopeExit destroyKey([&] { historyKey.destroy(); });
    const Bytes plain = toBytes(event.toJson().dump());
    // The id stays outside the sealed bytes, so open takes it from the row.
    return HistoryRecord{event.id, m_backend->aeadEncrypt(plain, historyKey, toBytes(kAssociatedData))};
}

std::optional<HistoryEvent> HistoryCrypto::open(const HistoryRecord& record,
                                                const crypto::SecureBytes& hardwareSecret) {
    try {
        crypto::SecureBytes historyKey = key(hardwareSecret);
        crypto::ScopeExit destroyKey([&] { historyKey.destroy(); });
        const Bytes plain = m_backend->aeadDecrypt(record.sealed, historyKey, toBytes(kAssociatedData));
        const auto json = crypto::parseJson<nlohmann::ordered_json>(ByteView(plain));
        return HistoryEvent::fromJson(record.id, json);
    } catch (const std::exception&) {
        // A wrong key, altered bytes and malformed JSON look alike to the caller.
        return std::nullopt;
    }
}

}  // namespace ostrel
