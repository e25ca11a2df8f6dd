#pragma once

#include <memory>
#include <string_view>

#include "crypto/hardware/biometric_storage.h"
#include "crypto/hardware/biometric_unlock_key.h"

namespace ostrel::crypto {

class CryptoBackend;

// The KEK is never stored in the clear: it is sealed under a random wrap key in an entry
// that needs no authentication, and only the wrap key sits in an entry that opens after a
// biometric check.
class PlatformBiometricUnlockKey : public BiometricUnlockKey {
public:
    // Needs authentication: base64 of the 32-byte wrap key.
    static constexpr std::string_view kKeyEntry = "ostrel.vault.biometric_key.v1";
    // No authentication: base64 of the KEK sealed under the wrap key.
    static constexpr std::string_view kWrapEntry = "ostrel.vault.biometric_wrap.v1";
    static constexpr std::string_view kPromptTitle = "Unlock Ostrel";
    static constexpr std::string_view kPromptSubtitle = "Confirm it is you";
    static constexpr std::string_view kPromptCancel = "Use password";

    explicit PlatformBiometricUnlockKey(CryptoBackend& backend,
                                        std::unique_ptr<BiometricStorage> storage = makePlatformBiometricStorage());

    // KeyDestroyedError for a destroyed KEK; storage errors propagate.
    void store(const SecureBytes& kek) override;
    std::optional<SecureBytes> unlock() override;
    // An error deleting the wrap entry is ignored, and so is a cancelled or failed prompt
    // while deleting the key entry; any other storage error propagates. Where the storage
    // is unsupported there is nothing to forget, and this succeeds at once.
    void forget() override;
    BiometricAvailability availability() override;

private:
    std::unique_ptr<BiometricEntry> openKey();
    std::unique_ptr<BiometricEntry> openWrap();
    SecureBytes randomKey();
    static const Bytes& wrapAad();

    CryptoBackend& m_backend;
    std::unique_ptr<BiometricStorage> m_storage;
};

}  // namespace ostrel::crypto
