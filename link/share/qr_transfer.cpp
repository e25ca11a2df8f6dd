/*
 * Derives a key from the shown code and opens a sealed payload with it, decoding the bytes only
 * after they have authenticated.
 */
#include "link/share/qr_transfer.h"

#include "crypto/primitives/crypto_errors.h"
#include "link/protocol_labels.h"

namespace ostrel::link {

crypto::SecureBytes QrTransfer::keyFor(crypto::CryptoBackend& backend, const std::string& code) {
    return backend.hkdf(toBytes(labels::kQrTransfer), toBytes(code), {});
}

QCoro::Task<SharePayload> QrTransfer::open(crypto::CryptoBackend& backend, Bytes sealed, std::string code) {
    crypto::SecureBytes key = keyFor(backend, code);
    Bytes plain;
    try {
        plain = backend.aeadDecrypt(sealed, key, toBytes(labels::kQrTransfer));
    } catch (...) {
        // The key is destroyed on both ways out: here before the throw, below before decoding
        // starts.
        key.destroy();
        throw crypto::DecryptionFailure();
    }
    key.destroy();
    try {
        co_return SharePayload::decode(plain);
    } catch (const std::exception&) {
        throw crypto::DecryptionFailure();
    }
}

}  // namespace ostrel::link
