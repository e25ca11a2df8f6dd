#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "application/data/database/vault_dao.h"
#include "application/data/sync/device_identity_store.h"
#include "crypto/hardware/data_protection.h"
#include "crypto/hardware/keystore_folder.h"

namespace ostrel {

// The device identity kept in the settings table.
//
// "device.identity.v1" holds {"sk", "pk", "esk", "epk"}: the Ed25519 seed and public key
// and the X25519 private and public key, base64. The private halves are data-protected for
// this user (the keystore layer) before they are written, so a copied database carries no
// usable device key. Rows from before that protection hold the raw 32 private bytes; they
// are still read, and rewritten protected at once.
//
// A row that is damaged (not an object, "sk" or "pk" missing or no text, keys that do not
// belong together, a protected key this user cannot open) is an error: it is never
// replaced by fresh keys, which would silently make this a different device to its peers.
//
// `obtain` runs whole without suspending, so calls that overlap before the first identity
// is written cannot make two identities: the first one stores it, the rest get it.
class SettingsDeviceIdentityStore final : public DeviceIdentityStore {
public:
    // Where the device signature's machine identifier is read (tests point elsewhere).
    struct Options {
        std::optional<std::filesystem::path> dataHome = crypto::KeystoreFolder::locateDataHome();
        std::filesystem::path machineIdFile = "/etc/machine-id";
    };
    // The keystore entries that bind each protected key to its purpose.
    static constexpr const char* kSigningEntry = "ostrel.device.identity.v1.sk";
    static constexpr const char* kExchangeEntry = "ostrel.device.identity.v1.esk";

    SettingsDeviceIdentityStore(VaultDao dao, crypto::CryptoBackend& backend);
    SettingsDeviceIdentityStore(VaultDao dao, crypto::CryptoBackend& backend, Options options);
    ~SettingsDeviceIdentityStore() override;

    QCoro::Task<std::shared_ptr<link::DeviceIdentity>> obtain() override;
    QCoro::Task<> rename(std::string displayName) override;
    QCoro::Task<> destroy() override;

    // The identity built now, synchronously (what obtain completes with).
    std::shared_ptr<link::DeviceIdentity> obtainNow();

private:
    crypto::DataProtection& protection();
    std::string protect(const crypto::SecureBytes& key, const char* entry);
    // The private key a row member holds, and whether it was in the older plain form.
    crypto::SecureBytes unprotect(const std::string& text, const char* entry, bool& plain);
    void writeRow(const crypto::AsymmetricKeyPair& signing, const crypto::AsymmetricKeyPair& exchange);

    VaultDao m_dao;
    crypto::CryptoBackend& m_backend;
    Options m_options;
    std::unique_ptr<crypto::DataProtection> m_protection;
    std::shared_ptr<link::DeviceIdentity> m_identity;
};

}  // namespace ostrel
