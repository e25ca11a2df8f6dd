#pragma once

#include <optional>

#include "crypto/hardware/keystore_folder.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

class CryptoBackend;

// Protects small secrets for the signed-in user, so that the files holding them are of no
// use elsewhere.
//
// On Windows this is the system's data protection (CryptProtectData / CryptUnprotectData
// for the current user, no prompt), whose blobs only that user on that machine can open.
//
// On Linux there is no such service to rely on: blobs are sealed (XChaCha20-Poly1305)
// under a random per-user protector key kept in its own 0600 file in the keystore folder.
// The protection is therefore the file permissions: anyone who can read the user's files
// can read the protector key too. What the sealing adds is that no entry file ever holds
// a secret in readable form, and that an entry copied elsewhere without the key is useless.
class DataProtection {
public:
    // The protector key's file in the keystore folder (Linux only).
    static constexpr const char* kProtectorFile = "ostrel.keystore.protector.v1.key";

    DataProtection(CryptoBackend& backend, KeystoreFolder folder);

    // The protected blob of `plain`. Linux creates the protector key on first use;
    // Windows fails with std::runtime_error "DPAPI encrypt failed".
    Bytes protect(ByteView plain);
    // The bytes a blob protects; nothing when it cannot be opened (another user or key,
    // a damaged blob, no protector key).
    std::optional<SecureBytes> unprotect(ByteView blob);

    const KeystoreFolder& folder() const { return m_folder; }

private:
#ifndef _WIN32
    std::optional<SecureBytes> readProtectorKey();
    SecureBytes protectorKey();
#endif

    CryptoBackend& m_backend;
    KeystoreFolder m_folder;
};

}  // namespace ostrel::crypto
