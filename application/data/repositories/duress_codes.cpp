// Codes for coercion: delete-all codes (the master's wipes the vault at unlock, a
// profile's deletes what the profile holds), decoy codes that open generated content, the
// scoped deletion itself, and grant chaff that hides how many profiles and items exist.
#include <sodium.h>

#include <algorithm>

#include "application/data/profiles/profile_registry.h"
#include "application/data/repositories/method_form.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/duress_codes.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/owned_rows.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/vault_registries.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/common/base64.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/common/scope_exit.h"
#include "crypto/common/wipe.h"
#include "domain/keys/key_types.h"

namespace ostrel {

using crypto::GrantMeta;
using crypto::GrantRecord;
using crypto::IdentityRole;
using crypto::MethodKind;
using crypto::NodePayload;
using crypto::NodeRecord;
using crypto::NodeType;
using crypto::PasswordSecret;
using crypto::ScopeExit;
using crypto::SecureBytes;
using crypto::UnlockMethod;
using crypto::VaultSession;

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
constexpr int kChaffIdentities = 6;
constexpr const char* kChaffKeyType = "password";

// Random text from the platform's secure generator.
std::string secureRandomText(std::size_t byteCount) {
    // The length counts bytes before encoding: 4 bytes come out as 8 characters and 10 as 16,
    // padding included.
    Bytes bytes(byteCount);
    randombytes_buf(bytes.data(), bytes.size());
    return crypto::toBase64Url(bytes, crypto::Base64Padding::kept);
}

void destroyAll(std::vector<OpenNode>& nodes) {
    // Only the keys go; the nodes stay in the vector with their ids.
    for (OpenNode& node : nodes) node.key.destroy();
}

}  // namespace

// ---- Delete-all codes ----

QCoro::Task<UnlockMethod> DuressCodes::addDeleteAllCredential(std::string form, std::string label,
                                                                  PasswordSecret secret, const VaultSession& session) {
    const MethodKind kind = methodKindForForm(form);
    const bool master = session.payload().isMaster;
    NodeKeys keys;
    // Set up before the map is filled, so the keys are destroyed also when opening a node or
    // adding the credential throws.
    ScopeExit destroyKeys([&] {
        for (auto& [id, key] : keys) key.destroy();
    });
    // A master's code is given no node keys; the master flag passed to addCredential marks it
    // instead.
    if (!master) {
        for (OpenNode& node : m_reads.openGranted(session)) keys.emplace(node.id, std::move(node.key));
    }
    QCoro::Task<crypto::BuiltIdentity> task =
        m_credentials.addCredential(keys, label, kind, IdentityRole::duress, std::move(secret), "", master);
    // The session is held by reference and used again after this wait, so the caller must keep it
    // alive until the task is done.
    crypto::BuiltIdentity built = co_await std::move(task);
    built.session.destroy();
    // Recorded last, because the entry needs the ids that the new credential was given.
    m_credentials.appendEntry(m_registries.ownRegistry(session),
                CredEntry{built.method.id, built.identity.id, CredEntry::kKindDuress, form, label, m_clock.wallNow()});
    co_return built.method;
}

QCoro::Task<UnlockMethod> DuressCodes::addDuressMethodTo(std::string form, MethodKind kind, std::string label,
                                                             PasswordSecret secret, const VaultSession& session,
                                                             Profile target) {
    // Checked before any key is opened. As this is a coroutine, the exception reaches the caller
    // when it awaits the task.
    if (!session.payload().isMaster) throw VaultStateError(VaultCredentials::kOnlyMaster);
    NodeKeys keys;
    ScopeExit destroyKeys([&] {
        for (auto& [id, key] : keys) key.destroy();
    });
    // For the master profile the map stays empty and the master flag below stands in for it. For
    // any other profile the map holds clones, which the guard above destroys.
    if (!target.isMaster) keys = profileScope(session, target.id);
    QCoro::Task<crypto::BuiltIdentity> task =
        m_credentials.addCredential(keys, label, kind, IdentityRole::duress, std::move(secret), "", target.isMaster);
    crypto::BuiltIdentity built = co_await std::move(task);
    built.session.destroy();
    // The entry goes to the registry of the profile the code is for, which is the session's own
    // only when the target is the master profile.
    std::optional<OpenNode> registry =
        target.isMaster ? m_registries.ownRegistry(session) : m_registries.credRegistryFor(session, target.id);
    m_credentials.appendEntry(std::move(registry),
                CredEntry{built.method.id, built.identity.id, CredEntry::kKindDuress, form, label, m_clock.wallNow()});
    co_return built.method;
}

// Intersects the node ids granted to the profile with the nodes this session reaches from its
// roots, since the grant rows give the ids and the session's walk gives the keys. With grants on
// A, B and D, and A, B and C reached, the result holds A and B; D is left out without an error.
// The caller owns the returned keys and must destroy them.
DuressCodes::NodeKeys DuressCodes::profileScope(const VaultSession& session, const std::string& profileId) {
    std::vector<std::string> held;
    for (const GrantRecord& grant : m_dao.readGrantsFor(profileId)) {
        // A node with several grants is listed once.
        if (std::find(held.begin(), held.end(), grant.nodeId) == held.end()) held.push_back(grant.nodeId);
    }
    std::vector<OpenNode> reached;
    std::set<std::string> seen;
    // The walk also gathers keys of nodes the profile does not hold. All of them are destroyed on
    // leaving, also when the walk throws.
    ScopeExit destroyReached([&] { destroyAll(reached); });
    for (OpenNode& root : m_reads.roots(session)) m_reads.collectReachable(std::move(root), reached, seen, session);

    NodeKeys scope;
    for (const std::string& id : held) {
        const auto node = std::find_if(reached.begin(), reached.end(), [&](const OpenNode& n) { return n.id == id; });
        // Cloned, because the guard destroys the reached node's own key when this method returns.
        if (node != reached.end()) scope.emplace(id, node->key.clone());
    }
    std::optional<OpenNode> registry = m_registries.credRegistryFor(session, profileId);
    if (registry) {
        // The registry is looked up apart from the walk, so it is added only if the profile holds
        // a grant on it and the walk has not supplied it already. Otherwise its key has no owner
        // and is destroyed here.
        if (std::find(held.begin(), held.end(), registry->id) != held.end() && !scope.contains(registry->id)) {
            scope.emplace(registry->id, std::move(registry->key));
        } else {
            registry->key.destroy();
        }
    }
    return scope;
}

// ---- Decoy codes ----

QCoro::Task<UnlockMethod> DuressCodes::addDecoyCredential(const VaultSession& session, DecoyContent content,
                                                              std::string form, std::string label,
                                                              PasswordSecret secret) {
    const MethodKind kind = methodKindForForm(form);
    // The decoy is given no key of an existing node; what it opens is sealed for it further down.
    const NodeKeys none;
    // Whoever is made to open the decoy must not be able to tell it from the vault of the
    // one who added it: its identity carries the adder's own label, icon and master flag
    // (only its sealed role differs, which the unlock needs), and it gets the registries a
    // new vault or profile gets. The words "decoy code" live only in the adder's registry.
    const crypto::IdentityPayload& adder = session.payload();
    QCoro::Task<crypto::BuiltIdentity> task = m_credentials.addCredential(
        none, adder.label, kind, IdentityRole::decoy, std::move(secret), adder.icon, adder.isMaster);
    crypto::BuiltIdentity built = co_await std::move(task);
    // Covers a throw while the content is being sealed. On the normal path the session is
    // destroyed earlier and then again here, so destroy has to bear a second call.
    ScopeExit destroySession([&] { built.session.destroy(); });

    // One wall time serves the grants, the creation times and the registry entry within the decoy.
    // Change stamps are drawn from order() instead, one for each change.
    const std::int64_t now = m_clock.wallNow();
    std::vector<NodeRecord> nodes;
    std::vector<GrantRecord> grants;
    // The registries join the same batches as the content, so that one commit writes them all.
    for (VaultRegistries::BuiltRegistry& registry : decoyRegistries(session, built, now)) {
        nodes.push_back(std::move(registry.node));
        for (GrantRecord& grant : registry.grants) grants.push_back(std::move(grant));
    }
    // Seals one node under a new key and grants it to the decoy identity. The plain key is then
    // destroyed and remains only inside the sealed grant. Rows are merely collected here; the
    // returned id becomes the parent in the grants of the next level, from home to folder to
    // secret.
    const auto seal = [&](const NodePayload& payload, const GrantMeta& meta) {
        const std::string id = crypto::Ids::generate(m_crypto.backend());
        SecureBytes key = m_crypto.newNodeKey();
        ScopeExit destroyKey([&] { key.destroy(); });
        nodes.push_back(m_crypto.sealNode(id, key, payload));
        grants.push_back(grant_boxes::seal(m_crypto.backend(), built.identity, meta, id, &key, now));
        return id;
    };
    // A master's vault keeps everything under its home folder, the first it made: so does a
    // master's decoy, or its first folder would be taken for home and opened flat.
    std::string home;
    // For a profile's decoy, home stays empty and the folders get the empty parent that the home
    // folder itself has here.
    if (session.payload().isMaster) {
        NodePayload root;
        root.name = std::string(crypto::VaultCrypto::kRootName);
        root.type = NodeType::folder;
        root.updatedAt = m_clock.order();
        home = seal(root, GrantMeta{"", root.name, NodeType::folder, 0});
    }
    for (const DecoyFolder& folder : content) {
        NodePayload folderPayload;
        folderPayload.name = folder.folder;
        folderPayload.type = NodeType::folder;
        folderPayload.updatedAt = m_clock.order();
        folderPayload.createdAt = now;
        // The folder has to be sealed before its secrets, whose grants name its id as their
        // parent. The name goes into both payload and grant, and the two must match.
        const std::string folderId = seal(folderPayload, GrantMeta{home, folder.folder, NodeType::folder, 0});
        for (const DecoySecret& secretItem : folder.secrets) {
            NodePayload payload;
            payload.name = secretItem.name;
            payload.type = NodeType::secret;
            for (const domain::SecretField& field : secretItem.fields) {
                // Each field gets a stamp from this vault's clock in place of the one it came
                // with.
                payload.fields.push_back(field.copyWith({.updatedAt = m_clock.order()}).toSecureJson());
            }
            payload.updatedAt = m_clock.order();
            // An age of 3 days puts the creation time 259,200,000 ms before now; an age of 0 puts
            // it at now. The change stamp stays current.
            payload.createdAt = now - secretItem.ageDays * kDayMs;
            seal(payload, GrantMeta{folderId, secretItem.name, NodeType::secret, 0});
        }
    }
    // Everything is sealed by now, so the commit only writes rows.
    m_clock.commit([&] {
        for (const NodeRecord& node : nodes) m_dao.writeNode(node);
        for (const GrantRecord& grant : grants) m_dao.writeGrant(grant);
    });
    // The decoy's registry rows were written directly through the dao, so m_registries must drop
    // what it keeps before the adder's registry is read below.
    m_registries.invalidate();
    built.session.destroy();
    m_credentials.appendEntry(m_registries.ownRegistry(session),
                CredEntry{built.method.id, built.identity.id, CredEntry::kKindDecoy, form, label, m_clock.wallNow()});
    co_return built.method;
}

std::vector<VaultRegistries::BuiltRegistry> DuressCodes::decoyRegistries(const VaultSession& session,
                                                                        const crypto::BuiltIdentity& decoy,
                                                                        std::int64_t now) {
    // The adder's profile as the adder's own screens show it (a master's further
    // credentials open the master profile too).
    const bool master = session.payload().isMaster;
    // Stands in when the profile list has no match for this session.
    Profile shown = VaultRegistries::selfProfile(session);
    for (Profile& profile : m_registries.profiles(session)) {
        if (profile.id == session.identityId() || (master && profile.isMaster)) {
            shown = std::move(profile);
            break;
        }
    }
    const std::vector<crypto::Identity> holders = {decoy.identity};
    // Its own code listed as a new vault lists its master password, or a new profile its
    // first password: an ordinary method of its kind.
    const CredEntry own{decoy.method.id, decoy.identity.id, std::string(crypto::nameOf(decoy.method.kind)), "",
                        master && decoy.method.kind == MethodKind::password ? CredEntry::kMasterMethodLabel : "", now};
    crypto::CryptoBackend& backend = m_crypto.backend();
    std::vector<VaultRegistries::BuiltRegistry> built;
    if (master) {
        // Name, icon and colour are the adder's, but the id is the decoy identity's, so that the
        // list describes the identity that opens it.
        const Profile profile{decoy.identity.id, shown.name, shown.iconId, true, shown.colorId};
        built.push_back(m_registries.sealRegistryNode(crypto::Ids::generate(backend),
                                                      ProfileRegistry::encode({profile}), holders));
        // Name, icon and colour are not passed here, because the profile list above carries them.
        // A profile's decoy has no such list, so its credential registry takes them.
        built.push_back(m_registries.buildCredRegistry({own}, holders, decoy.identity.id, backend));
    } else {
        built.push_back(m_registries.buildCredRegistry(
            {own}, holders, decoy.identity.id, backend, shown.name, shown.iconId,
            shown.colorId.empty() ? std::nullopt : std::optional<std::string>(shown.colorId)));
    }
    return built;
}

// ---- Scoped deletion ----

void DuressCodes::scopedDelete(const VaultSession& session) {
    // Collects the profile's credentials, then the nodes reachable from its grants, then settles
    // for each node whether its row goes or only the profile's grants on it. All of this is read
    // before the commit, so a failure up to there deletes nothing.
    std::optional<OpenNode> registry = m_registries.credRegistryNode(session);
    std::vector<OpenNode> gathered;
    ScopeExit destroyKeys([&] {
        if (registry) registry->key.destroy();
        destroyAll(gathered);
    });

    // The session's own identity comes first, so the code in use is removed even when no registry
    // is found.
    std::vector<std::string> credentialIds = {session.identityId()};
    if (registry) {
        const auto decoded = CredRegistry::tryDecode(registry->payload->registry);
        // Without a readable registry the list of credentials would be incomplete, so this stops
        // before anything is deleted.
        if (!decoded) throw VaultStateError("Not a credential registry");
        for (const std::string& id : decoded->identityIds()) {
            if (std::find(credentialIds.begin(), credentialIds.end(), id) == credentialIds.end()) {
                credentialIds.push_back(id);
            }
        }
    }
    // Holders that do not make a node count as shared: the profile's own credentials and whoever
    // holds a grant on the authority node. If P1 and P2 are the profile's and M is such a holder,
    // a node held by P1, P2 and M goes entirely; if Q holds it too, it stays and loses the grants
    // of P1 and P2.
    std::set<std::string> keepers(credentialIds.begin(), credentialIds.end());
    for (const GrantRecord& grant : m_dao.readGrantsOn(account_node_ids::kAuthority)) {
        keepers.insert(grant.credentialId);
    }

    std::set<std::string> seen;
    // One `seen` set and one list serve all starting nodes, and the guard above destroys the keys
    // gathered so far if the walk throws.
    for (OpenNode& node : m_reads.openGranted(session)) {
        m_reads.collectReachable(std::move(node), gathered, seen, session);
    }

    std::vector<std::string> gatheredIds;
    gatheredIds.reserve(gathered.size());
    for (const OpenNode& node : gathered) gatheredIds.push_back(node.id);
    // Runs parallel to gatheredIds: the flag at i belongs to the id at i, so neither may be
    // reordered alone.
    std::vector<bool> exclusive = owned_rows::heldAlone(m_dao, gatheredIds, {keepers.begin(), keepers.end()});
    for (std::size_t i = 0; i < gatheredIds.size(); ++i) {
        // The registry's row goes whoever else holds it, since the credentials it lists are
        // deleted too.
        if (registry && gatheredIds[i] == registry->id) exclusive[i] = true;
    }

    m_clock.commit([&] {
        owned_rows::deleteRowsOrGrants(m_dao, gatheredIds, exclusive, credentialIds);
        // Deleted by id as well, because the walk need not have gathered it.
        if (registry) m_dao.deleteNode(registry->id);
        for (const std::string& id : credentialIds) m_dao.deleteIdentity(id);
    });
}

// ---- Grant chaff ----

std::size_t DuressCodes::addGrantChaff() {
    crypto::CryptoBackend& backend = m_crypto.backend();
    const std::int64_t now = m_clock.wallNow();
    // Joins two random bytes, high byte first, into 0 to 65535; bytes 1 and 2 give 258. The ranges
    // below are a remainder of this plus an offset.
    const auto draw = [&]() -> std::int64_t {
        const Bytes two = backend.randomBytes(2);
        return (static_cast<std::int64_t>(two[0]) << 8) | two[1];
    };
    const auto backendText = [&](std::int64_t byteCount) {
        return crypto::toBase64Url(backend.randomBytes(static_cast<std::size_t>(byteCount)), crypto::Base64Padding::kept);
    };

    std::vector<crypto::Identity> identities;
    std::vector<NodeRecord> nodes;
    std::vector<GrantRecord> grants;
    for (int i = 0; i < kChaffIdentities; ++i) {
        crypto::AsymmetricKeyPair pair = backend.generateX25519KeyPair();
        crypto::Identity identity{crypto::Ids::generate(backend), pair.publicKey, std::nullopt, std::nullopt};
        // The private half is gone before anything is sealed to this identity. Sealing needs only
        // the public key, and the node keys survive only inside those grants.
        pair.destroy();

        const std::string folderId = crypto::Ids::generate(backend);
        SecureBytes folderKey = m_crypto.newNodeKey();
        {
            ScopeExit destroyKey([&] { folderKey.destroy(); });
            NodePayload folder;
            // 4 to 10 bytes, which encode to 8 to 16 characters.
            folder.name = backendText(draw() % 7 + 4);
            folder.type = NodeType::folder;
            folder.updatedAt = m_clock.order();
            // 10 to 1200 days before now.
            folder.createdAt = now - (draw() % 1191 + 10) * kDayMs;
            nodes.push_back(m_crypto.sealNode(folderId, folderKey, folder));
            // Drawn apart from the name in the payload. The two need not agree, as no key is kept
            // that opens either.
            const GrantMeta meta{"", backendText(draw() % 7 + 4), NodeType::folder, 0};
            grants.push_back(grant_boxes::seal(m_crypto.backend(), identity, meta, folderId, &folderKey, now));
        }

        // The bound is drawn anew before each pass and lies between 2 and 6, so a folder gets two
        // to six secrets.
        for (std::int64_t j = 0; j < draw() % 5 + 2; ++j) {
            const std::string secretId = crypto::Ids::generate(backend);
            SecureBytes key = m_crypto.newNodeKey();
            ScopeExit destroyKey([&] { key.destroy(); });
            NodePayload secret;
            secret.type = NodeType::secret;
            // Likewise drawn at each pass, from 1 to 4, so a secret has at least one field and at
            // most four.
            for (std::int64_t k = 0; k < draw() % 4 + 1; ++k) {
                // 8 to 40 bytes, which encode to 12 to 56 characters.
                const std::string value = secureRandomText(static_cast<std::size_t>(draw() % 33 + 8));
                const domain::SecretField field("c" + std::to_string(k), domain::KeyTypes::byId(kChaffKeyType), value,
                                                std::nullopt, std::nullopt, m_clock.order());
                secret.fields.push_back(field.toSecureJson());
            }
            secret.name = secureRandomText(static_cast<std::size_t>(draw() % 9 + 4));
            secret.updatedAt = m_clock.order();
            secret.createdAt = now - (draw() % 1400 + 1) * kDayMs;
            nodes.push_back(m_crypto.sealNode(secretId, key, secret));
            // Naming the fake folder as parent gives the chaff the same two levels that folders
            // with secrets have.
            const GrantMeta meta{folderId, secureRandomText(static_cast<std::size_t>(draw() % 9 + 4)),
                                 NodeType::secret, 0};
            grants.push_back(grant_boxes::seal(m_crypto.backend(), identity, meta, secretId, &key, now));
        }
        // Moved only now, because each grant above was sealed to this identity.
        identities.push_back(std::move(identity));
    }

    // Identities and nodes go in before the grants, so that a grant row never precedes what it
    // refers to.
    m_clock.commit([&] {
        for (const crypto::Identity& identity : identities) m_dao.writeIdentity(identity);
        for (const NodeRecord& node : nodes) m_dao.writeNode(node);
        for (const GrantRecord& grant : grants) m_dao.writeGrant(grant);
    });
    // One grant per folder and one per secret, so between 18 and 42.
    return grants.size();
}

}  // namespace ostrel
