#pragma once

#include "crypto/hardware/hardware_secret_missing.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// The per-device 32-byte secret mixed into every password key-encryption key. Every
// returned SecureBytes is a new buffer owned (and destroyed) by the caller.
class HardwareSecretSource {
public:
    virtual ~HardwareSecretSource() = default;

    // The stored secret; HardwareSecretMissing when there is none.
    virtual SecureBytes obtain() = 0;
    // The stored secret if one exists; otherwise a new random 32-byte secret, stored first.
    // Never replaces an existing secret.
    virtual SecureBytes create() = 0;
    // Stores the given secret, replacing any (a linked device hands its secret over).
    // The caller keeps and destroys `secret`.
    virtual void import(const SecureBytes& secret) = 0;
    // Deletes the stored secret; nothing happens when there is none.
    virtual void destroy() = 0;
    // Whether the secret had to be kept less well than the platform offers (the desktop's
    // keyring refused it, so a private file holds the key that protects it): the user
    // should be told.
    virtual bool keptInPrivateFile() const { return false; }
};

}  // namespace ostrel::crypto
