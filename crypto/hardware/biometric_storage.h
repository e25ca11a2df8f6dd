#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace ostrel::crypto {

// The texts of the biometric prompt.
struct BiometricPrompt {
    std::string title;
    std::string subtitle;
    // The negative (cancel) button.
    std::string cancel;
};

// How an entry is protected.
struct BiometricEntryOptions {
    // The entry can be read or written only after a successful biometric check.
    bool authenticationRequired = false;
    // Seconds one check stays valid; -1: every use asks again.
    int authenticationValiditySeconds = -1;
    // No fallback to the device credential where the platform offers one.
    bool biometricOnly = true;
    // Nothing: the storage's default texts.
    std::optional<BiometricPrompt> prompt;
};

// What the platform answers when asked whether it can authenticate.
enum class BiometricCapability { success, notEnrolled, noHardware, unsupported, unknown };

// The user cancelled the prompt or the biometric check failed.
class BiometricAuthenticationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform has no biometric-protected storage.
class BiometricStorageUnsupported : public std::runtime_error {
public:
    BiometricStorageUnsupported() : std::runtime_error("biometric storage is not supported on this platform") {}
};

// One named text entry. Reading or writing an entry that needs authentication shows the
// prompt and throws BiometricAuthenticationError when it is cancelled or fails.
class BiometricEntry {
public:
    virtual ~BiometricEntry() = default;
    // The stored text's UTF-8 bytes; nothing when the entry does not exist.
    virtual std::optional<SecureBytes> read() = 0;
    virtual void write(ByteView text) = 0;
    virtual void remove() = 0;
};

// The platform's biometric-protected key-value storage.
class BiometricStorage {
public:
    virtual ~BiometricStorage() = default;
    virtual BiometricCapability canAuthenticate() = 0;
    virtual std::unique_ptr<BiometricEntry> open(std::string_view name, const BiometricEntryOptions& options) = 0;
};

// This platform's storage. Neither Linux nor Windows offers one here: it answers every
// capability check with `unsupported` and fails every entry operation with
// BiometricStorageUnsupported, so biometric unlock is never offered.
std::unique_ptr<BiometricStorage> makePlatformBiometricStorage();

}  // namespace ostrel::crypto
