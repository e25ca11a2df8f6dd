/*
 * Makes a device identity the first time one is asked for and hands the same shared object to
 * later callers until it is renamed or destroyed. Renaming puts a new object in its place, so an
 * identity already handed out keeps its old name. After a destroy, the next request makes new key
 * pairs.
 */
#include "application/app/providers/stand_ins/device_identity_store.h"

#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

namespace {

crypto::AsymmetricKeyPair cloneOf(const crypto::AsymmetricKeyPair& pair) {
    return {pair.privateKey.clone(), pair.publicKey};
}

}  // namespace

QCoro::Task<std::shared_ptr<link::DeviceIdentity>> StandInDeviceIdentityStore::obtain() {
    if (!m_identity) {
        auto identity = std::make_shared<link::DeviceIdentity>();
        identity->signingKeyPair = m_backend.generateEd25519KeyPair();
        identity->exchangeKeyPair = m_backend.generateX25519KeyPair();
        const std::optional<std::string> name = m_dao.readSetting(kDisplayNameSetting);
        // A stored empty name counts as none: both a missing setting and "" give "This device".
        identity->displayName = name && !name->empty() ? *name : kDefaultName;
        m_identity = std::move(identity);
    }
    std::shared_ptr<link::DeviceIdentity> identity = m_identity;
    co_return identity;
}

QCoro::Task<> StandInDeviceIdentityStore::rename(std::string displayName) {
    m_dao.writeSetting(kDisplayNameSetting, displayName);
    // With no identity made yet, writing the setting is enough: obtain reads it later.
    if (m_identity) {
        auto renamed = std::make_shared<link::DeviceIdentity>();
        renamed->signingKeyPair = cloneOf(m_identity->signingKeyPair);
        renamed->exchangeKeyPair = cloneOf(m_identity->exchangeKeyPair);
        renamed->displayName = displayName;
        renamed->deviceSignature = m_identity->deviceSignature;
        m_identity = std::move(renamed);
    }
    co_return;
}

QCoro::Task<> StandInDeviceIdentityStore::destroy() {
    m_identity.reset();
    m_dao.writeSetting(kIdentitySetting, "");
    co_return;
}

}  // namespace ostrel
