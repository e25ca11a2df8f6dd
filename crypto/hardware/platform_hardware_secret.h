#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "crypto/hardware/data_protected_store.h"
#include "crypto/hardware/hardware_secret_source.h"

namespace ostrel::crypto {

class CryptoBackend;

// The device secret of this machine and user: 32 random bytes, kept as their base64 text
// in the data-protected keystore entry "ostrel.vault.hardware_secret.v1".
class PlatformHardwareSecret : public HardwareSecretSource {
public:
    static constexpr std::string_view kEntryName = "ostrel.vault.hardware_secret.v1";
    static constexpr std::size_t kSecretBytes = 32;

    // `dataHome`: the user's private data folder (KeystoreFolder::locateDataHome by
    // default). Without one, obtain reports HardwareSecretMissing, create and import
    // throw KeystoreUnavailable and destroy has nothing to do.
    explicit PlatformHardwareSecret(CryptoBackend& backend,
                                    std::optional<std::filesystem::path> dataHome = KeystoreFolder::locateDataHome());

    // A stored text that is not base64 throws std::invalid_argument.
    SecureBytes obtain() override;
    SecureBytes create() override;
    void import(const SecureBytes& secret) override;
    void destroy() override;
    bool keptInPrivateFile() const override;

private:
    // The store, made on first use; nullptr when there is no data folder.
    DataProtectedStore* store();
    std::optional<SecureBytes> readSecret();
    void writeSecret(const SecureBytes& secret);

    CryptoBackend& m_backend;
    std::optional<std::filesystem::path> m_dataHome;
    std::unique_ptr<DataProtection> m_protection;
    std::unique_ptr<DataProtectedStore> m_store;
};

}  // namespace ostrel::crypto
