/*
 * Keeps the device secret as base64 text in one data-protected entry and turns it back into bytes
 * on demand. The public operations go through readSecret and writeSecret, or straight to the entry
 * for deletion, and all of these reach it through store(), which builds the protection and the
 * entry once and reuses them.
 */
#include "crypto/hardware/platform_hardware_secret.h"

#include "crypto/primitives/crypto_backend.h"
#include "crypto/common/base64.h"

namespace ostrel::crypto {

PlatformHardwareSecret::PlatformHardwareSecret(CryptoBackend& backend, std::optional<std::filesystem::path> dataHome)
    : m_backend(backend), m_dataHome(std::move(dataHome)) {}

DataProtectedStore* PlatformHardwareSecret::store() {
    if (!m_dataHome) return nullptr;
    if (!m_store) {
        m_protection = std::make_unique<DataProtection>(m_backend, KeystoreFolder(*m_dataHome));
        m_store = std::make_unique<DataProtectedStore>(*m_protection, std::string(kEntryName));
    }
    return m_store.get();
}

std::optional<SecureBytes> PlatformHardwareSecret::readSecret() {
    DataProtectedStore* entry = store();
    if (entry == nullptr) return std::nullopt;
    std::optional<SecureBytes> text = entry->read();
    // An empty entry counts as no secret: obtain then throws, and create writes a new one over it.
    if (!text || text->size() == 0) return std::nullopt;
    const ByteView chars = text->bytes();
    return SecureBytes::take(fromBase64(std::string_view(reinterpret_cast<const char*>(chars.data()), chars.size())));
}

void PlatformHardwareSecret::writeSecret(const SecureBytes& secret) {
    DataProtectedStore* entry = store();
    if (entry == nullptr) throw KeystoreUnavailable();
    // The text goes to the store as it is: no plain copy of it is made on the way.
    SecureString text;
    appendBase64(text, secret.bytes());
    entry->write(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

SecureBytes PlatformHardwareSecret::obtain() {
    std::optional<SecureBytes> secret = readSecret();
    if (!secret) throw HardwareSecretMissing();
    return std::move(*secret);
}

SecureBytes PlatformHardwareSecret::create() {
    // A stored text that fails to decode throws out of readSecret, so create leaves a damaged
    // entry in place instead of replacing it.
    if (std::optional<SecureBytes> existing = readSecret()) return std::move(*existing);
    SecureBytes fresh = SecureBytes::take(m_backend.randomBytes(kSecretBytes));
    // Stored before it is returned: if the write throws, the caller never receives a secret that
    // was not kept.
    writeSecret(fresh);
    return fresh;
}

void PlatformHardwareSecret::import(const SecureBytes& secret) {
    (void)secret.bytes();  // KeyDestroyedError before anything is touched
    writeSecret(secret);
}

// False until some operation has run store(), because m_protection is still null before that.
bool PlatformHardwareSecret::keptInPrivateFile() const { return m_protection && m_protection->keptInFile(); }

void PlatformHardwareSecret::destroy() {
    if (DataProtectedStore* entry = store()) entry->remove();
}

}  // namespace ostrel::crypto
