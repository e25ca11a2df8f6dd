// Credentials and unlock methods: new credential identities with their grants, further
// methods for the session's own identity or (through the master keyring) another
// profile's, the methods listed per profile, the "is this code taken?" check and the
// removal of methods by id or by their typed code.
#include <algorithm>

#include "application/data/repositories/guess_lockout.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/keyring_codec.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/vault_credentials.h"
#include "application/data/repositories/vault_registries.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/common/scope_exit.h"
#include "crypto/common/wipe.h"

namespace ostrel {

using crypto::GrantRecord;
using crypto::IdentityPayload;
using crypto::MethodKind;
using crypto::PasswordSecret;
using crypto::ScopeExit;
using crypto::UnlockMethod;
using crypto::VaultSession;

namespace {

constexpr const char* kNoVault = "no vault";
constexpr const char* kPasswordForm = "password";

// The text form of a kind is what registry entries store as their kind, and removeMethodByValue
// compares that text with the duress and decoy constants.
std::string kindName(MethodKind kind) { return std::string(crypto::nameOf(kind)); }

// Turns a node's registry text into entries, throwing when the text does not decode. It leaves the
// node's key alone, so callers destroy the key beforehand or hold a scope guard that does it when
// this throws.
CredRegistry decodeCredRegistry(const OpenNode& node) {
    auto registry = CredRegistry::tryDecode(node.payload->registry);
    if (!registry) throw VaultStateError("Not a credential registry");
    return std::move(*registry);
}

}  // namespace

// ---- New credentials and methods ----


crypto::GrantMeta VaultCredentials::metaForNode(const std::string& nodeId, const crypto::SecureBytes& key) {
    // Opens the node with the given key to copy its current name and type into the grant's meta. A
    // node without a stored row gives an unnamed folder meta instead of an error, so addCredential
    // can still seal a grant for its key.
    const auto row = m_dao.readNode(nodeId);
    if (!row) return crypto::GrantMeta{"", "", crypto::NodeType::folder, 0};
    const crypto::NodePayload payload = m_crypto.openNode(key, *row);
    return crypto::GrantMeta{"", payload.name, payload.type, 0};
}

// Builds a new identity with its first unlock method on the worker pool, then seals one grant to
// it for each entry of nodeKeys. That map is held by reference and read after the await, so the
// caller must keep it and its keys alive until the task has finished.
QCoro::Task<crypto::BuiltIdentity> VaultCredentials::addCredential(const NodeKeys& nodeKeys, std::string label,
                                                                  MethodKind kind, crypto::IdentityRole role,
                                                                  PasswordSecret secret, std::string icon,
                                                                  bool isMaster) {
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader) throw VaultStateError(kNoVault);
    const crypto::IdentityRequest request{std::move(icon), isMaster, std::move(label), kind, m_clock.wallNow(), role};
    // The work gets its own copy of the crypto object, the header and the secret, so nothing on
    // the pool reaches back into this object while the event loop goes on using it.
    crypto::VaultCrypto worker = m_crypto;
    auto work = [worker, header = *vaultHeader, request, owned = std::move(secret)]() mutable {
        return worker.createIdentity(header, request, owned);
    };
    QCoro::Task<crypto::BuiltIdentity> task = runOffThread(std::move(work));
    crypto::BuiltIdentity built = co_await std::move(task);

    // From here the built session holds live key material. If opening a node, sealing a grant or
    // writing fails, the session is destroyed before the exception goes on, as the caller never
    // receives it.
    try {
        std::vector<GrantRecord> grants;
        for (const auto& [nodeId, key] : nodeKeys) {
            // Grants can be sealed only after the await, because they are sealed to the identity
            // that the worker has just created.
            grants.push_back(grant_boxes::seal(m_crypto.backend(), built.identity, metaForNode(nodeId, key), nodeId,
                                               &key, m_clock.wallNow()));
        }
        // Identity, method and grants are written through a single commit, after all sealing is
        // done, so a node that fails to open or seal stops the operation before any row is
        // written.
        m_clock.commit([&] {
            m_dao.writeIdentity(built.identity);
            m_dao.writeMethod(built.method);
            for (const GrantRecord& grant : grants) m_dao.writeGrant(grant);
        });
    } catch (...) {
        built.session.destroy();
        throw;
    }
    // The caller now owns the built session and has to destroy it when done; the catch block above
    // no longer covers it.
    co_return std::move(built);
}

// Adds one method row for an identity from a payload that already holds its keys. It takes over
// the payload and destroys it on every way out, so callers pass a clone or a payload they no
// longer need. The registry entry is not written here: callers append it with the returned id.
QCoro::Task<UnlockMethod> VaultCredentials::addMethod(std::string identityId, MethodKind kind, IdentityPayload payload,
                                                     PasswordSecret secret) {
    // Set up before the header check, so that the payload is destroyed even when there is no vault
    // and the function throws.
    ScopeExit cleanup([&] { payload.destroy(); });
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader) throw VaultStateError(kNoVault);
    crypto::VaultCrypto worker = m_crypto;
    // The worker gets a clone, so that each side destroys its own copy: this coroutine through the
    // guard above, the work through its own guard, also when the derivation throws.
    auto work = [worker, header = *vaultHeader, identityId, kind, now = m_clock.wallNow(), owned = payload.clone(),
                 code = std::move(secret)]() mutable {
        ScopeExit wipeOwned([&] { owned.destroy(); });
        return worker.addMethod(header, identityId, kind, now, owned, code);
    };
    QCoro::Task<UnlockMethod> task = runOffThread(std::move(work));
    UnlockMethod made = co_await std::move(task);
    // The order value is taken after the await, right before the write, and not when the slow
    // derivation began.
    const UnlockMethod method = made.copyWith(m_clock.order());
    m_clock.commit([&] { m_dao.writeMethod(method); });
    co_return method;
}

// Takes over the opened registry node and destroys its key once the entry is appended, or when
// appending throws. An empty registry is passed on as it is.
void VaultCredentials::appendEntry(std::optional<OpenNode> registry, const CredEntry& entry) {
    ScopeExit destroyKey([&] {
        if (registry) registry->key.destroy();
    });
    m_registries.appendToRegistry(registry, entry);
}

// Adds a method to the identity the session is signed in with, then records it in the session's
// own registry. The session is read again after the await, so it must outlive the task.
QCoro::Task<UnlockMethod> VaultCredentials::addMasterCredential(MethodKind kind, std::string label,
                                                               PasswordSecret secret, const VaultSession& session,
                                                               std::string form) {
    const std::string identityId = session.identityId();
    // addMethod destroys the payload it receives, so it gets a clone; handing over the session's
    // own payload would take the keys from a session still in use.
    QCoro::Task<UnlockMethod> task = addMethod(identityId, kind, session.payload().clone(), std::move(secret));
    UnlockMethod method = co_await std::move(task);
    // The registry is opened after the await, so the entry is added to the registry as it stands
    // then, not to a copy read before the derivation. The entry carries the method row's id, which
    // is how listing and removal match the two.
    appendEntry(m_registries.ownRegistry(session),
                CredEntry{method.id, identityId, kindName(kind), form, label, m_clock.wallNow()});
    co_return method;
}

QCoro::Task<UnlockMethod> VaultCredentials::addUnlockMethod(std::string form, MethodKind kind, std::string label,
                                                           PasswordSecret secret, const VaultSession& session) {
    // A profile session takes the same steps: its own identity, its own registry.
    QCoro::Task<UnlockMethod> task =
        addMasterCredential(kind, std::move(label), std::move(secret), session, std::move(form));
    UnlockMethod method = co_await std::move(task);
    co_return method;
}

QCoro::Task<UnlockMethod> VaultCredentials::addMethodTo(std::string form, MethodKind kind, std::string label,
                                                        PasswordSecret secret, const VaultSession& session,
                                                        Profile target) {
    if (!session.payload().isMaster) throw VaultStateError(kOnlyMaster);
    // A master target needs no keyring copy: the method goes to the identity of the session
    // itself, and target.id is not used on this path.
    if (target.isMaster) {
        QCoro::Task<UnlockMethod> task =
            addMasterCredential(kind, std::move(label), std::move(secret), session, std::move(form));
        UnlockMethod method = co_await std::move(task);
        co_return method;
    }
    // A master cannot derive another profile's keys without its code, so the payload comes from
    // the copy kept in the master keyring. Without a keyring or an entry for the profile there is
    // nothing to seal, and the call fails before anything is written.
    std::optional<IdentityPayload> payload = payloadFromKeyring(session, target.id);
    if (!payload) throw VaultStateError("no management copy of " + target.name + "; cannot add a method to it");
    QCoro::Task<UnlockMethod> task = addMethod(target.id, kind, std::move(*payload), std::move(secret));
    UnlockMethod method = co_await std::move(task);
    appendEntry(m_registries.credRegistryFor(session, target.id),
                CredEntry{method.id, target.id, kindName(kind), form, label, m_clock.wallNow()});
    co_return method;
}

// ---- Master keyring ----

std::optional<IdentityPayload> VaultCredentials::payloadFromKeyring(const VaultSession& session,
                                                                   const std::string& profileId) {
    // Decoding the keyring brings the keys of every profile in it into memory. The wanted payload
    // is moved out for the caller, who must destroy it, and all the others are destroyed in the
    // same loop.
    std::optional<OpenNode> keyring = m_reads.masterKeyringNode(session);
    if (!keyring) return std::nullopt;
    // The node is already opened, so its key has no further use here and goes before decoding,
    // which may throw.
    keyring->key.destroy();
    std::map<std::string, IdentityPayload> identities = keyring_codec::decode(keyring->payload->registry);
    std::optional<IdentityPayload> found;
    for (auto& [id, payload] : identities) {
        if (id == profileId && !found) {
            found = std::move(payload);
        } else {
            payload.destroy();
        }
    }
    return found;
}


// Shared read, change and write cycle for the keyring. The callback edits the decoded map and
// returns whether anything changed; false skips sealing and writing. It must destroy any payload
// it replaces or erases, since the cleanup reaches only what is still in the map. Without a
// keyring node the call does nothing.
void VaultCredentials::editKeyring(const VaultSession& session,
                                  const std::function<bool(std::map<std::string, IdentityPayload>&)>& change) {
    std::optional<OpenNode> keyring = m_reads.masterKeyringNode(session);
    if (!keyring) return;
    // The keyring's text lives in zeroing memory wherever it goes; the identities' keys
    // are destroyed by hand.
    std::map<std::string, IdentityPayload> identities;
    // Declared after the keyring and the map, so it runs before either goes away, and before
    // decoding, so the node key is destroyed even if decoding throws.
    ScopeExit cleanup([&] {
        keyring->key.destroy();
        for (auto& [id, identity] : identities) identity.destroy();
    });
    identities = keyring_codec::decode(keyring->payload->registry);
    if (!change(identities)) return;
    const crypto::NodePayload payload =
        keyring->payload->copyWith({.registry = keyring_codec::encode(identities), .updatedAt = m_clock.order()});
    const crypto::NodeRecord record = m_crypto.sealNode(keyring->id, keyring->key, payload);
    m_clock.commit([&] { m_dao.writeNode(record); });
}

void VaultCredentials::sealToMasterKeyring(const VaultSession& session, const crypto::BuiltIdentity& built) {
    editKeyring(session, [&](std::map<std::string, IdentityPayload>& identities) {
        // Assigning over an existing entry would drop the old payload without destroying its keys,
        // so it is destroyed first. The new entry is a clone, which leaves the built session
        // usable by its owner.
        if (auto old = identities.find(built.identity.id); old != identities.end()) old->second.destroy();
        identities.insert_or_assign(built.identity.id, built.session.payload().clone());
        return true;
    });
}

void VaultCredentials::removeFromMasterKeyring(const VaultSession& session, const std::string& identityId) {
    editKeyring(session, [&](std::map<std::string, IdentityPayload>& identities) {
        const auto entry = identities.find(identityId);
        // An identity that is not in the keyring leaves the node unwritten, with its update stamp
        // unchanged.
        if (entry == identities.end()) return false;
        entry->second.destroy();
        identities.erase(entry);
        return true;
    });
}

// ---- Listing and checking codes ----

std::vector<ProfileCredentials> VaultCredentials::credentialMethods(const VaultSession& session) {
    // The ids of the stored method rows decide what is listed: a registry entry whose row is gone,
    // as after deleteCredentialRow, is left out.
    std::set<std::string> methodIds;
    for (const UnlockMethod& method : m_dao.readMethods()) methodIds.insert(method.id);
    std::vector<ProfileCredentials> out;
    for (Profile& profile : m_registries.profiles(session)) {
        // A master session looks up the registry of each profile, any other session reads its own.
        // This has to come before the profile is moved into the result below, as the lookup uses
        // its id.
        std::optional<OpenNode> node =
            session.payload().isMaster ? m_registries.credRegistryFor(session, profile.id)
                                       : m_registries.credRegistryNode(session);
        ProfileCredentials listed{std::move(profile), {}};
        // A profile without a readable registry is still listed, with no entries.
        if (node) {
            node->key.destroy();
            for (CredEntry& entry : decodeCredRegistry(*node).entries) {
                if (methodIds.contains(entry.id)) listed.entries.push_back(std::move(entry));
            }
        }
        out.push_back(std::move(listed));
    }
    return out;
}

// Tries the code against all stored methods on the worker pool and returns the ids of the one it
// opens. An empty result means that no method matched or that there is no vault; callers that must
// tell these apart check the header first.
QCoro::Task<std::optional<VaultCredentials::MethodRef>> VaultCredentials::identifyCode(PasswordSecret code) {
    const auto vaultHeader = m_dao.readHeader();
    if (!vaultHeader) co_return std::nullopt;
    crypto::VaultCrypto worker = m_crypto;
    auto work = [worker, header = *vaultHeader, methods = m_dao.readMethods(),
                 secret = std::move(code)]() mutable -> std::optional<MethodRef> {
        std::optional<crypto::IdentifiedMethod> found = worker.identify(header, methods, secret);
        if (!found) return std::nullopt;
        // The opened payload never leaves the worker: only the ids are needed.
        found->payload.destroy();
        return MethodRef{found->identityId, found->methodId};
    };
    QCoro::Task<std::optional<MethodRef>> task = runOffThread(std::move(work));
    std::optional<MethodRef> found = co_await std::move(task);
    co_return found;
}

// An identity counts as the session's own when it is the one signed in with or when the session's
// own registry has an entry for it, such as a decoy added from this profile.
bool VaultCredentials::ownsIdentity(const VaultSession& session, const std::string& identityId) {
    if (identityId == session.identityId()) return true;
    std::optional<OpenNode> own = m_registries.credRegistryNode(session);
    if (!own) return false;
    own->key.destroy();
    const std::vector<std::string> ids = decodeCredRegistry(*own).identityIds();
    return std::find(ids.begin(), ids.end(), identityId) != ids.end();
}

// Decides for both passwordConflict and removeMethodByValue whether an attempt is counted. It is
// false only for a master payload with the unlock role.
bool VaultCredentials::guessesLimited(const VaultSession& session) {
    // Any session but a real master's could otherwise test guesses against every code of
    // the vault at the speed of key derivation: a decoy's too, though it looks like one.
    return !session.payload().isMaster || session.payload().role != crypto::IdentityRole::unlock;
}

// An empty result means the code is free. A conflict with a name says which listed profile uses
// it, and a conflict without one says only that it is taken. The session must outlive the await.
QCoro::Task<std::optional<CredentialConflict>> VaultCredentials::passwordConflict(PasswordSecret candidate,
                                                                                 const VaultSession& session) {
    if (!m_dao.readHeader()) co_return std::nullopt;
    const bool limited = guessesLimited(session);
    GuessLockout lockout(m_dao, m_clock.wallClock());
    std::optional<GuessLockout::Attempt> attempt;
    // Counted before the derivation starts, so the attempt stays counted if the task fails or is
    // dropped halfway.
    if (limited) attempt = lockout.countAttempt();

    QCoro::Task<std::optional<MethodRef>> task = identifyCode(std::move(candidate));
    const std::optional<MethodRef> found = co_await std::move(task);
    // A limited session gets its attempt back only when the code belongs to one of its own
    // identities. A miss, or a hit on somebody else's code, stays counted.
    if (attempt && found && ownsIdentity(session, found->identityId)) lockout.takeBack(*attempt);
    if (!found) co_return std::nullopt;

    if (session.payload().isMaster) {
        // A decoy's own world lists only its own codes: naming them tells nothing more.
        for (const ProfileCredentials& listed : credentialMethods(session)) {
            // Matches by method id within what this session can list. If no listed profile has the
            // id, the loop ends and the unnamed conflict below is returned.
            const bool lists = std::any_of(listed.entries.begin(), listed.entries.end(),
                                           [&](const CredEntry& entry) { return entry.id == found->methodId; });
            if (lists) co_return CredentialConflict{listed.profile.name};
        }
    }
    co_return CredentialConflict{};
}

// ---- Removing methods ----

QCoro::Task<RemoveOutcome> VaultCredentials::removeMethodByValue(bool duress, std::string form,
                                                                const VaultSession& session, Profile profile,
                                                                PasswordSecret code) {
    if (!m_dao.readHeader()) co_return RemoveOutcome::notFound;
    const bool limited = guessesLimited(session);
    GuessLockout lockout(m_dao, m_clock.wallClock());
    std::optional<GuessLockout::Attempt> attempt;
    if (limited) attempt = lockout.countAttempt();

    QCoro::Task<std::optional<MethodRef>> task = identifyCode(std::move(code));
    const std::optional<MethodRef> found = co_await std::move(task);

    // Runs the checks from the widest to the narrowest. A code that matches nothing, belongs to
    // another profile, or has a different kind or form gives the same notFound, so the answer does
    // not tell these cases apart.
    const auto decide = [&]() -> RemoveOutcome {
        if (!found) return RemoveOutcome::notFound;
        const std::vector<ProfileCredentials> all = credentialMethods(session);
        const auto listed = std::find_if(all.begin(), all.end(),
                                         [&](const ProfileCredentials& p) { return p.profile.id == profile.id; });
        if (listed == all.end()) return RemoveOutcome::notFound;
        const auto entry = std::find_if(listed->entries.begin(), listed->entries.end(),
                                        [&](const CredEntry& e) { return e.id == found->methodId; });
        if (entry == listed->entries.end()) return RemoveOutcome::notFound;
        if ((entry->kind == CredEntry::kKindDuress) != duress) return RemoveOutcome::notFound;
        if (entry->inputForm() != form) return RemoveOutcome::notFound;
        // Reached only once the entry is known to fit the request, so the refusal to remove the
        // method in use is told just for a code the profile really lists.
        if (found->methodId == session.methodId()) return RemoveOutcome::signedInWith;
        if (!duress && form == kPasswordForm && entry->kind != CredEntry::kKindDecoy) {
            // Only real passwords keep the profile open: a decoy password opens its fake
            // vault and nothing else, so it never stands in for the last real one.
            const auto passwords = std::count_if(listed->entries.begin(), listed->entries.end(), [](const CredEntry& e) {
                return e.kind != CredEntry::kKindDuress && e.kind != CredEntry::kKindDecoy &&
                       e.inputForm() == kPasswordForm;
            });
            // The count includes the password about to go. With two real passwords one remains and
            // removal proceeds; with one real password and a decoy the count is 1 and removal is
            // refused.
            if (passwords < 2) return RemoveOutcome::lastAccessPassword;
        }
        removeMethod(found->methodId, session);
        return RemoveOutcome::removed;
    };
    const RemoveOutcome outcome = decide();
    // Any outcome but notFound proves that the code was a real one of this profile, so the attempt
    // is given back even when removal was refused. If the removal throws, it stays counted.
    if (attempt && outcome != RemoveOutcome::notFound) lockout.takeBack(*attempt);
    co_return outcome;
}

// Removes the method row, then its registry entry, then the identity if that was its last method.
// When no registry lists the method, the identity stays unknown and no identity is deleted.
void VaultCredentials::removeMethod(const std::string& methodId, const VaultSession& session) {
    std::optional<OpenNode> node = m_registries.registryContaining(session, methodId);
    ScopeExit destroyKey([&] {
        if (node) node->key.destroy();
    });
    std::string identityId;
    if (node) {
        // The owning identity must be read before the entry is removed, because the registry entry
        // is where this function learns it.
        for (const CredEntry& entry : decodeCredRegistry(*node).entries) {
            if (entry.id == methodId) identityId = entry.identityId;
        }
    }
    m_clock.commit([&] { m_dao.deleteMethod(methodId); });
    m_registries.removeFromRegistry(node, methodId);
    // Checked after the row is deleted, so the removed method no longer counts. A decoy identity
    // with one method has none left and is deleted; with two, one remains and the identity stays.
    // The session's own identity is kept in either case.
    if (!identityId.empty() && identityId != session.identityId() && m_dao.readMethodsFor(identityId).empty()) {
        m_clock.commit([&] { m_dao.deleteIdentity(identityId); });
    }
}

// Deletes the method row alone. The registry entry and the identity stay, and credentialMethods
// skips the entry from then on.
void VaultCredentials::deleteCredentialRow(const std::string& methodId) {
    m_clock.commit([&] { m_dao.deleteMethod(methodId); });
}

}  // namespace ostrel
