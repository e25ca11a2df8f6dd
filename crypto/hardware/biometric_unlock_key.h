#pragma once

#include <optional>

#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// Whether biometric release can be offered.
enum class BiometricAvailability { available, notEnrolled, noHardware, unsupportedPlatform };

// Keeps the KEK of a password session for release after a biometric check; the released
// key unlocks as a RawKeySecret.
class BiometricUnlockKey {
public:
    virtual ~BiometricUnlockKey() = default;
    // Remembers the KEK. The caller keeps and destroys its buffer.
    virtual void store(const SecureBytes& kek) = 0;
    // The remembered KEK after a successful check, as a new buffer owned by the caller;
    // nothing on any failure. Never throws.
    virtual std::optional<SecureBytes> unlock() = 0;
    // Forgets the KEK.
    virtual void forget() = 0;
    virtual BiometricAvailability availability() = 0;
};

}  // namespace ostrel::crypto
