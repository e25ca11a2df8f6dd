/*
 * Loads, creates and caches this device's key pairs and display name, which lie in two separate
 * settings. The first obtain reads or creates both, writes the key row if it is new, incomplete or
 * needs protecting again, and only then caches the identity. Later calls return the cached object
 * without touching the settings. Renaming swaps in a new object, and destroying drops the cached
 * one. Private keys pass through protect and unprotect on their way to and from the row.
 */
#include "application/data/sync/settings_device_identity_store.h"

#include <stdexcept>

#include "application/data/sync/device_name.h"
#include "application/data/sync/device_signature.h"
#include "crypto/common/scope_exit.h"
#include "link/base64.h"
#include "link/json_fields.h"

namespace ostrel {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr const char* kUnreadable = "the device identity cannot be opened for this user";
constexpr const char* kMismatch = "the device identity's keys do not belong together";

// Borrows the text's memory, so the string must outlive the view.
ByteView viewOf(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

crypto::AsymmetricKeyPair cloneOf(const crypto::AsymmetricKeyPair& pair) {
    return {pair.privateKey.clone(), pair.publicKey};
}

}  // namespace

SettingsDeviceIdentityStore::SettingsDeviceIdentityStore(VaultDao dao, crypto::CryptoBackend& backend,
                                                         Options options)
    : m_dao(std::move(dao)), m_backend(backend), m_options(std::move(options)) {}

SettingsDeviceIdentityStore::SettingsDeviceIdentityStore(VaultDao dao, crypto::CryptoBackend& backend)
    : SettingsDeviceIdentityStore(std::move(dao), backend, Options{}) {}

SettingsDeviceIdentityStore::~SettingsDeviceIdentityStore() = default;

// Built on first use, so a missing data home matters only once a key must be protected or opened.
// After a failure nothing is kept, and the next call tries again.
crypto::DataProtection& SettingsDeviceIdentityStore::protection() {
    if (!m_protection) {
        if (!m_options.dataHome) throw crypto::KeystoreUnavailable();
        m_protection = std::make_unique<crypto::DataProtection>(m_backend, crypto::KeystoreFolder(*m_options.dataHome));
    }
    return *m_protection;
}

std::string SettingsDeviceIdentityStore::protect(const crypto::SecureBytes& key, const char* entry) {
    return link::toBase64(protection().protect(key.bytes(), entry));
}

// Sets plain to true when the key needs rewriting but never resets it, so one flag can gather the
// answer for both private keys of a row.
crypto::SecureBytes SettingsDeviceIdentityStore::unprotect(const std::string& text, const char* entry, bool& plain) {
    crypto::SecureBytes decoded(link::fromBase64(text));
    // A protected blob always carries a nonce and a tag beside the key, so exactly 32
    // bytes can only be the older plain form.
    if (decoded.size() == kKeyBytes) {
        plain = true;
        return decoded;
    }
    decoded.destroy();
    std::optional<crypto::DataProtection::Unprotected> opened = protection().unprotect(link::fromBase64(text), entry);
    // A blob that cannot be opened and one that opens to a length other than 32 bytes end in the
    // same error.
    if (!opened || opened->plain.size() != kKeyBytes) throw std::runtime_error(kUnreadable);
    // A request to reseal counts like the plain form, so the caller rewrites the row in both
    // cases.
    plain = plain || opened->resealNeeded;
    return std::move(opened->plain);
}

// Both keys are protected before the single write, so a failure in either leaves the stored row as
// it was, and the two pairs cannot be saved out of step.
void SettingsDeviceIdentityStore::writeRow(const crypto::AsymmetricKeyPair& signing,
                                           const crypto::AsymmetricKeyPair& exchange) {
    link::Json row = link::Json::object();
    row["sk"] = protect(signing.privateKey, kSigningEntry);
    row["pk"] = link::toBase64(signing.publicKey);
    row["esk"] = protect(exchange.privateKey, kExchangeEntry);
    row["epk"] = link::toBase64(exchange.publicKey);
    const Bytes text = link::json::encode(row);
    m_dao.writeSetting(kIdentitySetting, std::string(text.begin(), text.end()));
}

std::shared_ptr<link::DeviceIdentity> SettingsDeviceIdentityStore::obtainNow() {
    if (m_identity) return m_identity;

    // Settled before the keys are read: a newly drawn name stays stored even if the key row then
    // turns out to be damaged.
    std::optional<std::string> name = m_dao.readSetting(kDisplayNameSetting);
    if (!name || name->empty()) {
        name = DeviceName::random();
        m_dao.writeSetting(kDisplayNameSetting, *name);
    }
    const std::string signature = DeviceSignature(m_backend, m_options.machineIdFile).compute();

    auto identity = std::make_shared<link::DeviceIdentity>();
    identity->displayName = *name;
    identity->deviceSignature = signature;

    const std::optional<std::string> row = m_dao.readSetting(kIdentitySetting);
    // Stays true for a new identity or a row without a usable exchange pair. It becomes false only
    // when both pairs were read and neither private key was plain or due for resealing.
    bool rewrite = true;
    if (row && !row->empty()) {
        const link::JsonTree json = link::json::parseObject(viewOf(*row));
        const std::string sk = link::json::text(json, "sk");
        const std::string pk = link::json::text(json, "pk");
        bool plain = false;
        crypto::SecureBytes seed = unprotect(sk, kSigningEntry, plain);
        // Also runs when the mismatch check below or anything later in this block throws.
        crypto::ScopeExit destroySeed([&seed] { seed.destroy(); });
        identity->signingKeyPair = m_backend.ed25519FromSeed(seed.bytes());
        // The public key derived from the seed must equal the stored one, or the device would
        // appear to peers under a different key.
        if (identity->signingKeyPair.publicKey != link::fromBase64(pk)) throw std::runtime_error(kMismatch);

        const link::JsonTree* esk = link::json::find(json, "esk");
        const link::JsonTree* epk = link::json::find(json, "epk");
        if (esk != nullptr && esk->is_string() && epk != nullptr && epk->is_string()) {
            crypto::SecureBytes exchange = unprotect(esk->get<std::string>(), kExchangeEntry, plain);
            identity->exchangeKeyPair = {std::move(exchange), link::fromBase64(epk->get<std::string>())};
            if (identity->exchangeKeyPair.publicKey.size() != kKeyBytes) throw std::runtime_error(kMismatch);
            rewrite = plain;
        } else {
            // With either exchange member absent or not text, only this pair is made anew. The
            // signing pair read above is kept, and the row is rewritten with both.
            identity->exchangeKeyPair = m_backend.generateX25519KeyPair();
        }
    } else {
        identity->signingKeyPair = m_backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = m_backend.generateX25519KeyPair();
    }
    // Writing comes before caching: if the write throws, no identity is handed out that the
    // settings do not hold, and the next call starts over.
    if (rewrite) writeRow(identity->signingKeyPair, identity->exchangeKeyPair);
    m_identity = std::move(identity);
    return m_identity;
}

QCoro::Task<std::shared_ptr<link::DeviceIdentity>> SettingsDeviceIdentityStore::obtain() {
    std::shared_ptr<link::DeviceIdentity> identity = obtainNow();
    co_return identity;
}

QCoro::Task<> SettingsDeviceIdentityStore::rename(std::string displayName) {
    m_dao.writeSetting(kDisplayNameSetting, displayName);
    if (m_identity) {
        // Builds a new object instead of changing the shared one, so holders of the earlier
        // pointer keep a consistent identity under the old name. Without a cached identity, the
        // stored name is picked up by the next obtain.
        auto renamed = std::make_shared<link::DeviceIdentity>();
        renamed->signingKeyPair = cloneOf(m_identity->signingKeyPair);
        renamed->exchangeKeyPair = cloneOf(m_identity->exchangeKeyPair);
        renamed->displayName = displayName;
        renamed->deviceSignature = m_identity->deviceSignature;
        m_identity = std::move(renamed);
    }
    co_return;
}

QCoro::Task<> SettingsDeviceIdentityStore::destroy() {
    // Dropping the cache sends the next obtain back to the settings. Pointers handed out earlier
    // keep their keys, and the display name setting is left alone.
    m_identity.reset();
    m_dao.writeSetting(kIdentitySetting, "");
    co_return;
}

}  // namespace ostrel
