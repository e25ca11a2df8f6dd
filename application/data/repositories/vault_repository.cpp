// Construction, the clock, the vault as a whole, creation and unlock; everything else is
// in the units.
#include "application/data/repositories/vault_repository.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>

#include "application/core/clock.h"
#include "application/data/media/media_repository.h"
#include "application/data/profiles/profile_registry.h"
#include "application/data/repositories/kept_methods.h"
#include "application/data/repositories/off_thread.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/common/base64.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::ScopeExit;
using crypto::VaultSession;

namespace {

constexpr const char* kEmptyKeyring = R"({"keyring":{}})";
// The profile the vault is made with.
constexpr const char* kMasterProfileName = "Master";
constexpr const char* kMasterProfileIcon = "shield";

void wipeText(std::string& text) noexcept {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
}

// A copy the worker thread owns; a raw key is cloned, the caller keeps its own.
crypto::UnlockSecret ownedCopy(const crypto::UnlockSecret& secret) {
    if (const auto* raw = std::get_if<crypto::RawKeySecret>(&secret)) return crypto::RawKeySecret{raw->key.clone()};
    return std::get<crypto::PasswordSecret>(secret).copy();
}

const crypto::VaultSession* sessionOf(const crypto::UnlockOutcome& outcome) {
    if (const auto* s = std::get_if<crypto::UnlockSuccess>(&outcome)) return &s->session;
    if (const auto* s = std::get_if<crypto::UnlockDecoy>(&outcome)) return &s->session;
    if (const auto* s = std::get_if<crypto::UnlockScopedDuress>(&outcome)) return &s->session;
    return nullptr;
}

}  // namespace

std::int64_t VaultRepository::systemNow() { return systemClock().nowMs(); }

VaultRepository::VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db,
                                 MediaKeyRewrapper& mediaKeys, WallClock wallClock)
    : VaultRepository(crypto, std::move(dao), db, &mediaKeys, std::move(wallClock)) {}

VaultRepository::VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db, WallClock wallClock)
    : VaultRepository(crypto, std::move(dao), db, nullptr, std::move(wallClock)) {}

VaultRepository::VaultRepository(crypto::VaultCrypto& crypto, VaultDao dao, OstrelDatabase& db,
                                 MediaKeyRewrapper* mediaKeys, WallClock wallClock)
    : m_dao(std::move(dao)),
      m_stamps(m_dao, db, std::move(wallClock)),
      m_ownMediaKeys(mediaKeys != nullptr ? nullptr : MediaRepository::rowKeyRewrapper(db, crypto.backend())),
      m_context{crypto, m_dao, db, m_stamps, mediaKeys != nullptr ? *mediaKeys : *m_ownMediaKeys},
      m_vaultReads(m_context),
      m_registries(m_context, m_vaultReads),
      m_writes(m_context, m_vaultReads),
      m_credentials(m_context, m_vaultReads, m_registries),
      m_duress(m_context, m_vaultReads, m_registries, m_credentials),
      m_profiles(m_context, m_vaultReads, m_registries, m_credentials),
      m_archive(m_context, m_vaultReads, m_vaultReads, m_registries, m_profiles),
      m_repairs(m_context, m_vaultReads, m_vaultReads, m_writes),
      m_merge(m_context, m_vaultReads, m_vaultReads, m_repairs),
      m_authority(m_context) {}

// ---- Clock ----

std::int64_t VaultRepository::nextStamp() { return m_stamps.nextStamp(); }

std::int64_t VaultRepository::currentClock() { return m_stamps.current(); }

void VaultRepository::observeClock(std::int64_t remote) { m_stamps.observe(remote); }

// ---- The vault as a whole ----

std::optional<crypto::VaultHeader> VaultRepository::header() { return m_dao.readHeader(); }

bool VaultRepository::vaultExists() { return m_dao.vaultExists(); }

bool VaultRepository::isDeviceRevoked() {
    const auto notice = m_dao.readSetting(kRevokedSetting);
    return notice && !notice->empty();
}

void VaultRepository::markDeviceRevoked(ByteView notice) {
    m_dao.writeSetting(kRevokedSetting, crypto::toBase64(notice));
}

void VaultRepository::wipe() { m_context.db.wipe(); }

// ---- Creation ----

QCoro::Task<VaultSession> VaultRepository::createVault(std::string masterPassword) {
    crypto::PasswordSecret secret(masterPassword);
    wipeText(masterPassword);
    return createVault(std::move(secret));
}

QCoro::Task<VaultSession> VaultRepository::createVault(crypto::PasswordSecret masterPassword) {
    crypto::VaultCrypto worker = m_context.crypto;
    // The secret moves with the job and zeroes its text wherever it ends.
    auto work = [worker, password = std::move(masterPassword)]() mutable { return worker.createVault(password.text()); };
    // The task is a named value: GCC 12 destroys some temporaries of a co_await twice.
    QCoro::Task<crypto::CreatedVault> task = runOffThread(std::move(work));
    crypto::CreatedVault created = co_await std::move(task);

    crypto::CryptoBackend& backend = created.session.backend();
    const crypto::Identity& master = created.identity;
    const std::vector<crypto::Identity> holders = {master};

    const Profile masterProfile{master.id, kMasterProfileName, kMasterProfileIcon, true, ""};
    const VaultRegistries::BuiltRegistry profilesRegistry = m_registries.sealRegistryNode(
        crypto::Ids::generate(backend), ProfileRegistry::encode({masterProfile}), holders);
    const CredEntry masterEntry{created.method.id, master.id, "password", "", kMasterMethodLabel,
                                m_stamps.wallNow()};
    const VaultRegistries::BuiltRegistry credRegistry =
        m_registries.buildCredRegistry({masterEntry}, holders, master.id, backend);
    const VaultRegistries::BuiltRegistry keyring = m_registries.sealRegistryNode(kKeyringId, kEmptyKeyring, holders);

    m_stamps.commit([&] {
        m_dao.writeHeader(created.header);
        m_dao.writeIdentity(master);
        m_dao.writeMethod(created.method);
        m_dao.writeNode(created.rootNode);
        m_dao.writeGrant(created.rootGrant);
        m_dao.writeGrant(created.authorityGrant);
        m_dao.writeNode(profilesRegistry.node);
        m_dao.writeGrant(profilesRegistry.grants.front());
        m_dao.writeNode(credRegistry.node);
        m_dao.writeNode(keyring.node);
        m_dao.writeGrant(keyring.grants.front());
        if (created.authorityPqGrant) m_dao.writeGrant(*created.authorityPqGrant);
        for (const auto& grant : credRegistry.grants) m_dao.writeGrant(grant);
    });
    m_registries.invalidate();
    co_return std::move(created.session);
}

// ---- Unlock ----

namespace {

// The smallest sealed box: a nonce and a tag around nothing.
constexpr std::size_t kSmallestBox = 24 + 16;

// Every method id is made by Ids::generate: 32 lower-case hex digits.
bool isGeneratedId(std::string_view id) {
    return id.size() == 32 && std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the stored unlock methods or the key derivation's parameters show damage: a row
// passed over as unreadable, a method whose id is not one the program makes, whose identity
// row is gone or whose box is too short
// to be one, or parameters no vault is made with. A secret that none of the rest opens may
// then be the right one, and is not taken for a wrong guess.
bool showsDamage(const crypto::VaultHeader& header, const std::vector<crypto::Identity>& identities,
                 const std::vector<crypto::UnlockMethod>& methods, std::size_t lostMethods) {
    if (lostMethods > 0 || header.kdf != crypto::KdfParams::vaultDefaults()) return true;
    return std::ranges::any_of(methods, [&](const crypto::UnlockMethod& method) {
        return !isGeneratedId(method.id) || method.wrappedPayload.size() < kSmallestBox ||
               std::ranges::none_of(identities, [&](const crypto::Identity& identity) {
                   return identity.id == method.identityId;
               });
    });
}

}  // namespace

QCoro::Task<crypto::UnlockOutcome> VaultRepository::unlock(const crypto::UnlockSecret& secret) {
    // Everything the worker needs is copied before the first suspension.
    crypto::UnlockSecret copy = ownedCopy(secret);
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader) co_return crypto::UnlockFailure{};
    // Methods a peer's diff replaced or removed: the secret that opened this device before
    // still opens it, until the credential's current method has opened it here once.
    KeptMethods kept(m_dao);
    std::vector<crypto::UnlockMethod> keptMethods = kept.read();
    std::optional<crypto::UnlockSecret> again;
    if (!keptMethods.empty()) again = ownedCopy(secret);
    std::vector<crypto::Identity> identities = m_dao.readIdentities();
    std::vector<crypto::UnlockMethod> methods = m_dao.readMethods();
    // The rows the read passed over as damaged.
    const auto stored = static_cast<std::size_t>(
        m_dao.database().connection().execAndGet("SELECT count(*) FROM unlock_methods").getInt64());
    const std::size_t lostMethods = stored > methods.size() ? stored - methods.size() : 0;
    const bool damaged = showsDamage(*vaultHeader, identities, methods, lostMethods);
    const auto tryMethods = [worker = m_context.crypto, header = *vaultHeader, identities = std::move(identities)](
                                std::vector<crypto::UnlockMethod> methods, crypto::UnlockSecret owned) {
        return runOffThread([worker, header, identities, methods = std::move(methods),
                             owned = std::move(owned)]() mutable {
            ScopeExit wipeSecret([&] {
                if (auto* raw = std::get_if<crypto::RawKeySecret>(&owned)) raw->key.destroy();
            });
            try {
                return worker.unlock(header, identities, methods, owned);
            } catch (const crypto::MalformedRecordError&) {
                // A method the secret opened whose payload or identity row is damaged.
                throw RowTypeError(RowTypeError::kDamagedRow);
            }
        });
    };
    // Damage never counts as a wrong guess: the caller hears of it as damage.
    const auto damageOrOutcome = [damaged](crypto::UnlockOutcome outcome) {
        if (damaged && std::holds_alternative<crypto::UnlockFailure>(outcome)) {
            throw RowTypeError(RowTypeError::kDamagedRow);
        }
        return outcome;
    };
    QCoro::Task<crypto::UnlockOutcome> task = tryMethods(std::move(methods), std::move(copy));
    crypto::UnlockOutcome outcome = co_await std::move(task);
    if (!again) co_return damageOrOutcome(std::move(outcome));
    if (!std::holds_alternative<crypto::UnlockFailure>(outcome)) {
        if (auto* raw = std::get_if<crypto::RawKeySecret>(&*again)) raw->key.destroy();
        if (const crypto::VaultSession* session = sessionOf(outcome)) {
            kept.release(session->methodId(), session->identityId());
        }
        co_return outcome;
    }
    QCoro::Task<crypto::UnlockOutcome> retrying = tryMethods(std::move(keptMethods), std::move(*again));
    crypto::UnlockOutcome fallback = co_await std::move(retrying);
    co_return damageOrOutcome(std::move(fallback));
}

}  // namespace ostrel
