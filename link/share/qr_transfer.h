#pragma once

#include <string>

#include <qcoro/qcorotask.h>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/share/share_payload.h"

namespace ostrel::link {

// A share payload sent to a device that showed a code: XChaCha20-Poly1305 over the
// payload's JSON (nonce ‖ ciphertext ‖ tag) under HKDF-SHA-512 of the code's UTF-8 bytes
// (empty salt, the QR-transfer label as info), the label also as associated data. This
// system only opens them; a sender seals the mirror image.
class QrTransfer {
public:
    // Every failure (wrong code, tampering, too short, a payload that does not read) is
    // DecryptionFailure "authentication failed".
    static QCoro::Task<SharePayload> open(crypto::CryptoBackend& backend, Bytes sealed, std::string code);
    // The key a code gives, exposed for senders in tests and known-answer checks.
    static crypto::SecureBytes keyFor(crypto::CryptoBackend& backend, const std::string& code);
};

}  // namespace ostrel::link
