/*
 * Keeps the membership as one settings value that is loaded, rebuilt as a new value and saved
 * whole; no copy is held between calls. Whether a device counts as admitted or removed is judged
 * against the authority key in the vault header, and pairing, reconciliation and the sync check
 * share the helpers for it. Reconciliation moves data both ways: paired peers enter the directory,
 * which is saved, and then directory entries become peers. The removal password lives in the same
 * document as a salt and a derived hash, and its derivation suspends the caller while a worker
 * runs it.
 */
#include "application/data/sync/membership_service.h"

#include <algorithm>

#include <qcoro/qcorofuture.h>

#include "application/core/async/worker_pool.h"
#include "application/core/clock.h"
#include "application/data/repositories/vault_state_error.h"
#include "application/data/sync/device_sync.h"
#include "crypto/common/base64.h"
#include "crypto/common/wipe.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/constant_time.h"
#include "crypto/primitives/crypto_backend.h"

namespace ostrel {

namespace {

// A salt is drawn anew whenever a password is set, so setting the same password twice stores
// different hashes.
constexpr std::size_t kSaltBytes = 16;

// The view borrows the characters, so the text must outlive its use; derive() meets this by
// keeping the secret inside the running job.
ByteView textBytes(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

bool contains(const std::vector<Bytes>& keys, ByteView key) {
    return std::any_of(keys.begin(), keys.end(), [&](const Bytes& k) { return std::ranges::equal(k, key); });
}

}  // namespace

// Backend and repository are held by reference, the latter also by the default clock, so both must
// outlive the service. An empty `clock` selects that default.
MembershipService::MembershipService(crypto::CryptoBackend& backend, VaultDao dao, VaultRepository& repository,
                                     std::shared_ptr<const link::DeviceIdentity> identity, Clock clock)
    : m_backend(backend),
      m_dao(std::move(dao)),
      m_repository(repository),
      m_identity(std::move(identity)),
      // The time the devices agree on, not this device's wall clock alone: a clock a day
      // behind would refuse every honest record of that day as dated too far ahead.
      m_clock(clock ? std::move(clock) : Clock([&repository] { return repository.clock().agreedNow(); })) {}

// A missing row and an empty one both mean no membership. Any other text is parsed, and a failure
// to parse reaches the caller instead of passing for an absent membership, which ensure() would
// overwrite with a new one.
std::optional<AccountMembership> MembershipService::load() {
    const std::optional<std::string> text = m_dao.readSetting(DeviceSync::kMembershipSetting);
    if (!text || text->empty()) return std::nullopt;
    return AccountMembership::fromBytes(crypto::fromBase64(*text));
}

// Replaces the whole document, so callers pass a full membership derived from the one they read,
// not just the part that changed.
void MembershipService::save(const AccountMembership& membership) {
    m_dao.writeSetting(DeviceSync::kMembershipSetting, crypto::toBase64(membership.toBytes()));
}

AccountMembership MembershipService::ensure() {
    if (std::optional<AccountMembership> stored = load()) return *stored;
    AccountMembership created =
        AccountMembership::create(m_clock(), m_backend, m_identity->exchangeKeyPair.publicKey,
                                  m_identity->signingKeyPair.publicKey, m_identity->displayName);
    // This device's name, signed by itself: the only name of it the others believe.
    const DeviceEntry own = *created.directory.entryFor(m_identity->signingKeyPair.publicKey);
    // The directory is rebuilt from an empty one, so the self-signed entry stands in place of the
    // one create() made. The dereference above relies on create() listing this device under its
    // signing key; `own` is a copy because `created` is reassigned here.
    created = created.withDirectory(DeviceDirectory().withDevice(own.namedBy(m_identity->signingKeyPair, m_backend)));
    save(created);
    return created;
}

// Without a session the authority stays empty and the new device is recorded with no authority
// signature. With one, the same `now` dates both the new device's admission and this device's own.
void MembershipService::admit(const Bytes& encryptionKey, const Bytes& signingKey, const std::string& name,
                              const std::string& signature, const crypto::VaultSession* session) {
    const AccountMembership membership = ensure();
    std::optional<crypto::AsymmetricKeyPair> authority;
    if (session != nullptr) authority = m_repository.authority().accountAuthority(*session);
    // Set up before the steps that can throw, so the authority's private key is destroyed on
    // failure as well as on success.
    const crypto::ScopeExit destroy([&] {
        if (authority) authority->destroy();
    });
    const std::int64_t now = m_clock();
    AccountMembership admitted = membership.admit(now, m_backend, encryptionKey, signingKey, name, signature,
                                                  m_identity->exchangeKeyPair, authority ? &*authority : nullptr);
    // The devices admit only keys the authority admitted: the device adding another (the
    // vault's first one among them) is admitted too before the vault leaves it.
    if (authority) admitted = admitted.withDirectory(admittedSelf(admitted, now, *authority));
    // Both admissions go into one save, so the stored document does not hold the new device's
    // without this device's.
    save(admitted);
}

// Returns a directory and saves nothing; the caller stores the result. A signed entry replaces the
// old one under the same key, with its tombstone cleared.
DeviceDirectory MembershipService::admittedSelf(const AccountMembership& membership, std::int64_t now,
                                                const crypto::AsymmetricKeyPair& authority) {
    const DeviceDirectory& directory = membership.directory;
    const Bytes& ownKey = m_identity->signingKeyPair.publicKey;
    const DeviceEntry* own = directory.entryFor(ownKey);
    // The revocation test keeps a removed master from lifting its own removal by signing itself a
    // newer admission. An entry already admitted is left alone, so repeated calls do not change
    // the directory.
    if (own == nullptr || admittedByAuthority(*own) || isRevoked(membership, ownKey)) return directory;
    DeviceEntry signedEntry = *own;
    signedEntry.admission = DeviceAdmission::issue(now, authority, m_backend, ownKey);
    signedEntry.removedAt.reset();
    return directory.without(ownKey).withDevice(signedEntry);
}

// Signs in one pass and saves at most once. A session that yields no authority returns before the
// peer list is read or a membership is created.
QCoro::Task<void> MembershipService::admitKnownDevices(const crypto::VaultSession& session, link::PeerStore& peers) {
    std::optional<crypto::AsymmetricKeyPair> authority = m_repository.authority().accountAuthority(session);
    if (!authority) co_return;
    const crypto::ScopeExit destroy([&] { authority->destroy(); });
    QCoro::Task<std::vector<link::Peer>> listing = peers.all();
    const std::vector<link::Peer> paired = co_await std::move(listing);
    // Read after the wait for the peer list, with no suspension between here and the save, so a
    // change stored during that wait is built upon and not overwritten.
    const AccountMembership membership = ensure();
    const std::int64_t now = m_clock();
    DeviceDirectory directory = admittedSelf(membership, now, *authority);
    // Devices this one paired with itself before admissions were signed: the owner sees
    // them on Linked devices. Entries only learned from other devices stay as they are.
    for (const link::Peer& peer : paired) {
        if (peer.learned) continue;
        const DeviceEntry* entry = directory.entryFor(peer.publicKey);
        // Unlisted, tombstoned and revoked devices are passed over, so that this catch-up does not
        // bring back a removed one. Those already admitted keep the admission they have.
        if (entry == nullptr || entry->removedAt || admittedByAuthority(*entry) ||
            isRevoked(membership, peer.publicKey)) {
            continue;
        }
        // A copy is needed, since `entry` points into the directory value that is replaced two
        // lines below.
        DeviceEntry signedEntry = *entry;
        signedEntry.admission = DeviceAdmission::issue(now, *authority, m_backend, peer.publicKey);
        directory = directory.without(peer.publicKey).withDevice(signedEntry);
    }
    // Once the devices concerned are admitted, another run yields an equal directory and writes
    // nothing.
    if (!(directory == membership.directory)) save(membership.withDirectory(directory));
}

// Works out which exchange keys stay in the roster and leaves the signed removal to
// AccountMembership::remove(). Throws before anything is saved when the membership or the
// authority is lacking.
void MembershipService::remove(const crypto::VaultSession& session, const std::optional<Bytes>& encryptionKey,
                               const Bytes& signingKey) {
    // load() and not ensure(): a membership created on the spot would list this device alone and
    // hold nothing to remove.
    const std::optional<AccountMembership> membership = load();
    if (!membership) throw VaultStateError(kNoMembership);
    std::optional<crypto::AsymmetricKeyPair> authority = m_repository.authority().accountAuthority(session);
    // Stands ahead of the master check, so it has to cope with an empty authority.
    const crypto::ScopeExit destroy([&] {
        if (authority) authority->destroy();
    });
    if (!authority) throw VaultStateError(kMasterOnly);

    // A key given by the caller wins over the directory's. With roster keys A, B and C and B as
    // the removed key, A and C stay.
    std::optional<Bytes> removedKey = encryptionKey;
    const DeviceEntry* entry = membership->directory.entryFor(signingKey);
    if (!removedKey && entry != nullptr) removedKey = entry->encryptionKey;
    std::vector<Bytes> staying;
    if (removedKey) {
        for (Bytes& member : membership->roster.members()) {
            if (member != *removedKey) staying.push_back(std::move(member));
        }
    } else {
        // Which roster entry is the removed device's is unknown: keep only the devices the
        // directory names (and this one), so that the removed one cannot stay by omission.
        std::vector<Bytes> listed{m_identity->exchangeKeyPair.publicKey};
        for (const DeviceEntry& device : membership->directory.devices()) {
            // Suppose the roster holds A, B and X, this device uses A, the directory names B, and
            // the removed device's entry has no key. `listed` becomes A and B, so X is dropped. A
            // staying device listed without an exchange key drops out of the roster too, as
            // nothing ties it to its roster key.
            if (device.encryptionKey && !device.removedAt && device.deviceKey != signingKey) {
                listed.push_back(*device.encryptionKey);
            }
        }
        for (Bytes& member : membership->roster.members()) {
            if (contains(listed, member)) staying.push_back(std::move(member));
        }
    }
    save(membership->remove(m_clock(), *authority, m_backend, signingKey, staying));
}

// Without an authority key in the header no removal can be verified, so the answer is false;
// removedHere() and admits() look at tombstones themselves in that case.
bool MembershipService::isRevoked(const AccountMembership& membership, ByteView deviceKey) {
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    if (!header || !header->authorityPublicKey) return false;
    return membership.effectiveRevocations(m_backend, *header->authorityPublicKey)
        .isRevoked(*header->authorityPublicKey, m_backend, deviceKey);
}

bool MembershipService::removedHere(const AccountMembership& membership, const DeviceEntry& entry) {
    // With an account authority only its signed removal counts: a tombstone anyone could
    // have written cuts nobody off.
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    if (!header || !header->authorityPublicKey) return entry.removedAt.has_value();
    return isRevoked(membership, entry.deviceKey);
}

// The admission is checked for the entry's own device key, the same key that was given to issue().
// A missing header, authority key or admission gives false.
bool MembershipService::admittedByAuthority(const DeviceEntry& entry) {
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    return header && header->authorityPublicKey && entry.admission &&
           entry.admission->isValid(m_backend, *header->authorityPublicKey, entry.deviceKey);
}

// Runs in three steps: refresh this device's entry, bring the paired peers into the directory and
// save it, then apply the directory to the peer store. The middle step comes before the last so
// that the last one works on the completed directory.
QCoro::Task<void> MembershipService::reconcileDirectory(link::PeerStore& peers) {
    const std::int64_t now = m_clock();
    const AccountMembership membership = ensure();
    DeviceDirectory directory = membership.directory;
    const Bytes& ownKey = m_identity->signingKeyPair.publicKey;
    const std::optional<std::string> ownSignature =
        m_identity->deviceSignature.empty() ? std::nullopt : std::optional<std::string>(m_identity->deviceSignature);

    const DeviceEntry* own = directory.entryFor(ownKey);
    // The entry is rewritten just when something in it is off: name, exchange key, signature,
    // self-signature or a date beyond reach. Otherwise it keeps its date, and a run without
    // changes saves nothing.
    if (own == nullptr || own->name != m_identity->displayName || !own->encryptionKey ||
        own->encryptionKey != m_identity->exchangeKeyPair.publicKey || (ownSignature && own->signature != ownSignature) ||
        !own->nameSignedBySelf(m_backend) || own->updated > membershipReach(now)) {
        // Later than the entry it replaces, unless that one is dated beyond what the others
        // believe (this clock ran ahead then): then now, so that the others take it.
        std::int64_t updated = now;
        // With now at 1000 and the reach at 5000, an entry dated 400 is renewed at 1000, one dated
        // 1500 at 1501, and one dated 9000 at 1000.
        if (own != nullptr && own->updated >= now && own->updated < membershipReach(now)) updated = own->updated + 1;
        DeviceEntry refreshed{.deviceKey = ownKey,
                              .name = m_identity->displayName,
                              .encryptionKey = m_identity->exchangeKeyPair.publicKey,
                              .signature = ownSignature ? ownSignature : (own ? own->signature : std::nullopt),
                              .updated = updated};
        // Refreshing the name or key must not alter the device's standing, so its admission and
        // any tombstone are carried over.
        if (own != nullptr) {
            refreshed.admission = own->admission;
            refreshed.removedAt = own->removedAt;
        }
        // Signing the name here is what lets the self-signature test above pass next time. `own`
        // points into the directory being replaced and must not be used after this line.
        directory = directory.without(ownKey).withDevice(refreshed.namedBy(m_identity->signingKeyPair, m_backend));
    }

    QCoro::Task<std::vector<link::Peer>> listing = peers.all();
    const std::vector<link::Peer> paired = co_await std::move(listing);
    for (const link::Peer& peer : paired) {
        // A revoked peer is forgotten and skipped, so that it is not listed again below from the
        // peer store.
        if (isRevoked(membership, peer.publicKey)) {
            QCoro::Task<void> forgetting = peers.forget(peer.publicKey);
            co_await std::move(forgetting);
            continue;
        }
        const DeviceEntry* entry = directory.entryFor(peer.publicKey);
        if (entry == nullptr) {
            // The new entry carries neither signature nor admission: it records the pairing, but
            // in a vault with an authority it does not make admits() accept the device.
            directory = directory.withDevice(DeviceEntry{.deviceKey = peer.publicKey,
                                                         .name = peer.name,
                                                         .encryptionKey = peer.exchangeKey,
                                                         .updated = peer.trustedAt});
        } else if (!entry->encryptionKey && peer.exchangeKey) {
            // Only a missing exchange key is filled in from the peer; one already in the entry
            // stays. The copy is taken before the directory holding `entry` is replaced.
            DeviceEntry keyed = *entry;
            keyed.encryptionKey = peer.exchangeKey;
            directory = directory.without(peer.publicKey).withDevice(keyed);
        }
    }
    if (!(directory == membership.directory)) save(membership.withDirectory(directory));

    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    // This is a view into `header`, which therefore has to live on through the loop and its
    // suspensions.
    const std::optional<ByteView> authorityKey =
        header && header->authorityPublicKey ? std::optional<ByteView>(*header->authorityPublicKey) : std::nullopt;
    for (const DeviceEntry& entry : directory.devices()) {
        // This device is in the directory but must not become its own peer.
        if (entry.deviceKey == ownKey) continue;
        if (removedHere(membership, entry)) {
            QCoro::Task<void> forgetting = peers.forget(entry.deviceKey);
            co_await std::move(forgetting);
            continue;
        }
        // Any syncing device can write an entry: its name (and the keys signed with it) is
        // taken only when the device it names or the account authority signed it.
        const bool named = entry.nameCounts(m_backend, authorityKey);
        QCoro::Task<std::optional<link::Peer>> finding = peers.find(entry.deviceKey);
        const std::optional<link::Peer> known = co_await std::move(finding);
        if (!known) {
            // Only a device the account authority admitted is learned from the directory.
            if (!admittedByAuthority(entry)) continue;
            // `learned` marks a peer taken from the directory, which admitKnownDevices() later
            // declines to sign for. The placeholder name lasts until a run finds a name that
            // counts; it then differs from the stored one and the branch below replaces it.
            QCoro::Task<void> remembering = peers.remember(link::Peer{.publicKey = entry.deviceKey,
                                                                      .name = named ? entry.name : kUnnamedDevice,
                                                                      .exchangeKey = entry.encryptionKey,
                                                                      .trustedAt = 0,
                                                                      .learned = true});
            co_await std::move(remembering);
        } else if (named && (known->name != entry.name || (!known->exchangeKey && entry.encryptionKey))) {
            // Starts from the stored peer, so that its trust date and `learned` mark survive the
            // new name. An entry without an exchange key leaves the peer's key in place.
            link::Peer updated = *known;
            updated.name = entry.name;
            if (entry.encryptionKey) updated.exchangeKey = entry.encryptionKey;
            QCoro::Task<void> remembering = peers.remember(updated);
            co_await std::move(remembering);
        }
    }
}

// An empty log covers a missing membership as well as a missing authority key, so callers cannot
// tell these from a vault without removals.
RevocationLog MembershipService::effectiveRevocations() {
    const std::optional<AccountMembership> membership = load();
    const std::optional<crypto::VaultHeader> header = m_repository.header();
    if (!membership || !header || !header->authorityPublicKey) return RevocationLog();
    return membership->effectiveRevocations(m_backend, *header->authorityPublicKey);
}

// A missing membership or an unlisted key is refused. In a vault with an authority, admission and
// revocation are both tested, since a device removed later can still carry a valid admission.
bool MembershipService::admits(ByteView deviceKey) {
    const std::optional<AccountMembership> membership = load();
    if (!membership) return false;
    const DeviceEntry* entry = membership->directory.entryFor(deviceKey);
    if (entry == nullptr) return false;
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    // A vault without an account authority has nobody to sign an admission.
    if (!header || !header->authorityPublicKey) return !entry->removedAt;
    // Any syncing device can write an entry: only the authority's admission admits a key.
    return admittedByAuthority(*entry) && !isRevoked(*membership, deviceKey);
}

// Only the date is tested, and a removal dated exactly at the reach still counts. That the
// authority signed it is a precondition.
bool MembershipService::endsThisDevice(const DeviceRevocation& removal) {
    // Not whether an admission of this device held here is later: a master device admits
    // itself as its sync starts, and would so outlive a removal it had not heard of yet.
    return removal.time <= membershipReach(m_clock());
}

// The entry is returned as a copy because the membership it points into ends with this call. An
// empty signature identifies nobody and is answered before the settings are read.
std::optional<DeviceEntry> MembershipService::staleEntryFor(const std::string& signature, ByteView deviceKey) {
    if (signature.empty()) return std::nullopt;
    const std::optional<AccountMembership> membership = load();
    if (!membership) return std::nullopt;
    const DeviceEntry* entry = membership->directory.bySignature(signature, deviceKey);
    return entry ? std::optional<DeviceEntry>(*entry) : std::nullopt;
}

bool MembershipService::hasRemovalPassword() {
    const std::optional<AccountMembership> membership = load();
    return membership && membership->guard && membership->guard->hasPassword();
}

// The guard built in setRemovalPassword() records a salt and a hash but no parameters. Setting and
// checking therefore both take them from here: a hash derived under other parameters would not
// match even the right password.
crypto::KdfParams MembershipService::guardParams() {
    if (const std::optional<crypto::VaultHeader> header = m_dao.readHeader()) return header->kdf;
    return crypto::KdfParams{};
}

// Takes salt and password by value because the work goes on after the caller's expression has
// ended.
QCoro::Task<crypto::SecureBytes> MembershipService::derive(Bytes salt, crypto::PasswordSecret password) {
    // The job captures the backend pointer and not the service, so the backend has to outlive the
    // job. The parameters are read before the job starts, which keeps the database access off the
    // worker thread.
    crypto::CryptoBackend* backend = &m_backend;
    const crypto::KdfParams params = guardParams();
    // A future copies its result: the key travels behind a pointer. The secret moves with
    // the job and zeroes its text wherever the job ends.
    QCoro::Task<std::shared_ptr<crypto::SecureBytes>> deriving =
        runOffThread([backend, params, salt, password = std::move(password)]() {
            return std::make_shared<crypto::SecureBytes>(backend->argon2id(params, textBytes(password.text()), salt));
        });
    const std::shared_ptr<crypto::SecureBytes> derived = co_await std::move(deriving);
    crypto::SecureBytes out = std::move(*derived);
    co_return out;
}

// Salt and hash are dereferenced unchecked: callers test hasPassword() first.
QCoro::Task<bool> MembershipService::matches(const RemovalGuard& guard, crypto::PasswordSecret password) {
    QCoro::Task<crypto::SecureBytes> deriving = derive(*guard.salt, std::move(password));
    crypto::SecureBytes derived = co_await std::move(deriving);
    // The comparison takes the same time wherever the first difference lies, so its duration does
    // not tell how much of the hash agreed.
    const bool equal = crypto::constantTimeEquals(derived.bytes(), *guard.hash);
    derived.destroy();
    co_return equal;
}

// The secret takes its copy before the text is wiped; in the reverse order it would hold nothing
// of the password.
crypto::PasswordSecret takeSecret(std::string& text) {
    crypto::PasswordSecret secret(text);
    crypto::wipe(text);
    return secret;
}

// An absent text stays absent, distinct from an empty one, which becomes an empty secret.
std::optional<crypto::PasswordSecret> takeSecret(std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return takeSecret(*text);
}

// Not a coroutine itself: both texts are turned into secrets during the call, so no plain text
// waits in a suspended frame of this overload.
QCoro::Task<void> MembershipService::setRemovalPassword(std::string password, std::optional<std::string> oldPassword) {
    return setRemovalPassword(takeSecret(password), takeSecret(oldPassword));
}

// Checks the old password if one is set, derives the new hash, then stores the guard. A mismatch
// throws before anything about the guard is changed.
QCoro::Task<void> MembershipService::setRemovalPassword(crypto::PasswordSecret password,
                                                        std::optional<crypto::PasswordSecret> oldPassword) {
    const AccountMembership membership = ensure();
    if (membership.guard && membership.guard->hasPassword()) {
        // A missing old password is tried as an empty one, so it takes the same path and ends in
        // the same mismatch error as a wrong one.
        crypto::PasswordSecret old = oldPassword ? std::move(*oldPassword) : crypto::PasswordSecret(std::string());
        QCoro::Task<bool> checking = matches(*membership.guard, std::move(old));
        const bool matched = co_await std::move(checking);
        if (!matched) throw RemovalPasswordMismatch();
    }
    // For an empty password the guard keeps just this stamp, with no salt or hash: clearing is
    // stored as a dated guard of its own, not as the absence of one.
    RemovalGuard guard{.updated = m_repository.nextStamp()};
    if (!password.text().empty()) {
        guard.salt = m_backend.randomBytes(kSaltBytes);
        QCoro::Task<crypto::SecureBytes> deriving = derive(*guard.salt, std::move(password));
        crypto::SecureBytes derived = co_await std::move(deriving);
        // The hash is copied into plain bytes because it is stored with the membership; the buffer
        // it was derived in is destroyed right after.
        guard.hash = Bytes(derived.bytes().begin(), derived.bytes().end());
        derived.destroy();
    }
    // Read again: the membership may have changed while the key was derived.
    save(ensure().withRemovalGuard(guard));
    m_repository.changeStored();
}

QCoro::Task<bool> MembershipService::verifyRemovalPassword(std::string password) {
    return verifyRemovalPassword(takeSecret(password));
}

// Without a removal password there is nothing to check and any text passes, so callers can ask
// without testing hasRemovalPassword() first.
QCoro::Task<bool> MembershipService::verifyRemovalPassword(crypto::PasswordSecret password) {
    const std::optional<AccountMembership> membership = load();
    if (!membership || !membership->guard || !membership->guard->hasPassword()) co_return true;
    QCoro::Task<bool> checking = matches(*membership->guard, std::move(password));
    const bool matched = co_await std::move(checking);
    co_return matched;
}

}  // namespace ostrel
