#pragma once

#include <optional>

#include "application/data/database/history_record.h"
#include "application/data/history/history_event.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel {

// Seals connection events under a key derived from the device's hardware secret, so
// that the history table says nothing without it. Every device that shares the
// hardware secret opens the rows of the others: both labels below are fixed forever.
class HistoryCrypto {
public:
    // HKDF info of the history key and associated data of every sealed event.
    static constexpr const char* kKeyInfo = "ostrel/history-key";
    static constexpr const char* kAssociatedData = "ostrel/history-event";

    explicit HistoryCrypto(crypto::CryptoBackend& backend) : m_backend(&backend) {}

    // nonce (24) ‖ ciphertext ‖ tag (16) of the event's compact JSON. Errors of the
    // backend (a destroyed secret) propagate.
    HistoryRecord seal(const HistoryEvent& event, const crypto::SecureBytes& hardwareSecret);
    // The event, or none for any row that does not open or parse.
    std::optional<HistoryEvent> open(const HistoryRecord& record, const crypto::SecureBytes& hardwareSecret);

    // HKDF-SHA-512 of the hardware secret with an empty salt and kKeyInfo: 32 bytes,
    // owned by the caller.
    crypto::SecureBytes key(const crypto::SecureBytes& hardwareSecret);

private:
    crypto::CryptoBackend* m_backend;
};

}  // namespace ostrel
