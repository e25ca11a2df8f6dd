#include "crypto/hardware/platform_biometric_unlock_key.h"

#include "crypto/model/domain_labels.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/common/base64.h"
#include "crypto/common/scope_exit.h"

namespace ostrel::crypto {

namespace {

constexpr std::size_t kWrapKeyBytes = 32;

std::string_view textOf(const SecureBytes& bytes) {
    const ByteView view = bytes.bytes();
    return std::string_view(reinterpret_cast<const char*>(view.data()), view.size());
}

// Writes the base64 text of `bytes`; the text lives only in memory that zeroes itself.
void writeBase64(BiometricEntry& entry, ByteView bytes) {
    SecureString text;
    appendBase64(text, bytes);
    entry.write(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

PlatformBiometricUnlockKey::PlatformBiometricUnlockKey(CryptoBackend& backend,
                                                       std::unique_ptr<BiometricStorage> storage)
    : m_backend(backend), m_storage(std::move(storage)) {}

const Bytes& PlatformBiometricUnlockKey::wrapAad() {
    static const Bytes kAad = toBytes(std::string(labels::kDomain) + "/" + std::string(labels::kBiometricWrap));
    return kAad;
}

std::unique_ptr<BiometricEntry> PlatformBiometricUnlockKey::openKey() {
    BiometricEntryOptions options;
    options.authenticationRequired = true;
    options.prompt = BiometricPrompt{std::string(kPromptTitle), std::string(kPromptSubtitle), std::string(kPromptCancel)};
    return m_storage->open(kKeyEntry, options);
}

std::unique_ptr<BiometricEntry> PlatformBiometricUnlockKey::openWrap() {
    BiometricEntryOptions options;
    options.authenticationRequired = false;
    return m_storage->open(kWrapEntry, options);
}

SecureBytes PlatformBiometricUnlockKey::randomKey() { return SecureBytes::take(m_backend.randomBytes(kWrapKeyBytes)); }

void PlatformBiometricUnlockKey::store(const SecureBytes& kek) {
    SecureBytes wrapKey = randomKey();
    ScopeExit guard([&] { wrapKey.destroy(); });
    const Bytes box = m_backend.aeadEncrypt(kek.bytes(), wrapKey, wrapAad());
    writeBase64(*openKey(), wrapKey.bytes());
    writeBase64(*openWrap(), box);
}

std::optional<SecureBytes> PlatformBiometricUnlockKey::unlock() {
    SecureBytes wrapKey;
    ScopeExit guard([&] { wrapKey.destroy(); });
    try {
        // The wrap entry first: without it there is nothing to release, and no prompt.
        const std::optional<SecureBytes> wrapText = openWrap()->read();
        if (!wrapText || wrapText->size() == 0) return std::nullopt;
        const std::optional<SecureBytes> keyText = openKey()->read();
        if (!keyText || keyText->size() == 0) return std::nullopt;
        wrapKey = SecureBytes::take(fromBase64(textOf(*keyText)));
        return SecureBytes::take(m_backend.aeadDecrypt(fromBase64(textOf(*wrapText)), wrapKey, wrapAad()));
    } catch (...) {
        // A cancelled prompt, a missing storage, a damaged entry or a failed open all
        // count as one failed biometric attempt.
        return std::nullopt;
    }
}

void PlatformBiometricUnlockKey::forget() {
    try {
        if (m_storage->canAuthenticate() == BiometricCapability::unsupported) return;
    } catch (...) {
        // Unknown capability: try to forget anyway.
    }
    try {
        openWrap()->remove();
    } catch (...) {
        // Nothing stored, or the store refused: forgetting goes on with the rest.
    }
    try {
        openKey()->remove();
    } catch (const BiometricAuthenticationError&) {
        // The store wanted the user's consent to remove the key and did not get it: the key
        // stays in the platform's store. Forgetting is done as far as it can be.
    }
}

BiometricAvailability PlatformBiometricUnlockKey::availability() {
    try {
        switch (m_storage->canAuthenticate()) {
            case BiometricCapability::success:
                return BiometricAvailability::available;
            case BiometricCapability::notEnrolled:
                return BiometricAvailability::notEnrolled;
            case BiometricCapability::unsupported:
                return BiometricAvailability::unsupportedPlatform;
            case BiometricCapability::noHardware:
            case BiometricCapability::unknown:
                break;
        }
    } catch (...) {
        // The platform could not say: taken as no hardware, below.
    }
    return BiometricAvailability::noHardware;
}

}  // namespace ostrel::crypto
