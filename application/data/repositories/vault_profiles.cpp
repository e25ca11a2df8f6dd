// Profiles and item access: creating, editing and removing profiles, revoking credentials
// and items with re-keying (attachments' file keys included), a profile's own deletion,
// and the queries that show who can open what.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <sodium.h>

#include "application/data/profiles/profile_registry.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/grant_stamps.h"
#include "application/data/repositories/owned_rows.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/vault_credentials.h"
#include "application/data/repositories/vault_profiles.h"
#include "application/data/repositories/vault_registries.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::SecureBytes;
using crypto::VaultSession;

namespace {

// Turns changes in who may open what into changes of grants and node keys. Opened nodes carry a
// live key, so the methods call key.destroy(), directly or through a ScopeExit, once only the id
// or the payload still matters. Access removal goes through rekeyNode, which seals the new key to
// the identities whose grants it finds at that moment and needs a content grant of the acting
// session. The profile list is the registry of a single node, so a change to it means opening that
// node, decoding, editing and writing the whole list back.
constexpr const char* kCannotCreate = "only the master profile can create profiles";
constexpr const char* kCannotRemove = "only the master profile can remove profiles";
constexpr const char* kNotARegistry = "Not a credential registry";
constexpr const char* kSharedPathSeparator = " › ";

// Works byte by byte, so a multi-byte UTF-8 letter is not folded as a letter. The lambda takes an
// unsigned char because std::tolower is undefined for negative values, which bytes above 127
// become where char is signed.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Starts at index 1 to leave out the top-level folder: the path Root, Work, Mail gives "Work ›
// Mail", and a path of one folder or none gives an empty string.
std::string pathNames(std::vector<OpenNode>& path) {
    std::string out;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (!out.empty()) out += kSharedPathSeparator;
        out += path[i].payload->name;
    }
    // The path is used up here: all its keys are destroyed, that of the skipped top folder
    // included, which is why the parameter is not const.
    for (OpenNode& folder : path) folder.key.destroy();
    return out;
}

}  // namespace

// ---- Creating, editing and removing profiles ----

QCoro::Task<Profile> VaultProfiles::createProfile(const VaultSession& session, std::string name,
                                                    std::string iconId, std::string colorId,
                                                    crypto::PasswordSecret password) {
    // Opening the profiles node doubles as the permission check. Only its id is kept across the
    // co_await below, so its key does not stay in memory while the coroutine is suspended.
    std::optional<OpenNode> profilesNode = m_registries.profilesRegistryNode(session);
    if (!profilesNode) throw VaultStateError(kCannotCreate);
    const std::string profilesNodeId = profilesNode->id;
    profilesNode->key.destroy();

    // The new credential: an ordinary identity with one password, holding nothing yet.
    const VaultCredentials::NodeKeys none;
    QCoro::Task<crypto::BuiltIdentity> task = m_credentials.addCredential(none, name, crypto::MethodKind::password,
                                                            crypto::IdentityRole::unlock,
                                                            std::move(password), iconId);
    // The session is held by reference and used again after this suspension, so the caller must
    // keep it alive until the task has finished. The strings are parameters by value and live in
    // the coroutine frame.
    crypto::BuiltIdentity built = co_await std::move(task);
    // Covers the exceptional exits too: a throw from the keyring or registry steps below still
    // destroys the new credential's session.
    crypto::ScopeExit destroySession([&] { built.session.destroy(); });
    m_credentials.sealToMasterKeyring(session, built);
    // An empty colorId is handed over as nullopt, while the Profile built below keeps the empty
    // string.
    m_registries.createCredRegistry(built.identity, built.method, session,
                       colorId.empty() ? std::nullopt : std::optional<std::string>(colorId), iconId, name);

    // The profile takes the id of its first credential's identity. removeProfile depends on this
    // when it puts profileId at the head of the credentials to revoke.
    const Profile profile{built.identity.id, name, iconId, false, colorId};
    // Read the list again: it may have changed while the key was derived.
    std::optional<OpenNode> node = m_reads.openGrantedNode(profilesNodeId, session);
    if (!node) throw VaultStateError(kCannotCreate);
    crypto::ScopeExit destroyKey([&] { node->key.destroy(); });
    std::vector<Profile> list = ProfileRegistry::decode(node->payload->registry);
    list.push_back(profile);
    m_registries.writeProfiles(*node, list);
    co_return profile;
}

// Display data is kept in two places: the profile's credential registry and the master's profile
// list. The registry is updated first, for any session that can open it, and one that is missing
// or does not decode is passed over without an error. Sessions other than the master's stop there.
void VaultProfiles::editProfile(const VaultSession& session, const std::string& profileId, const std::string& name,
                                  const std::string& iconId, const std::string& colorId) {
    if (std::optional<OpenNode> registryNode = m_registries.credRegistryFor(session, profileId)) {
        crypto::ScopeExit destroyKey([&] { registryNode->key.destroy(); });
        if (const auto registry = CredRegistry::tryDecode(registryNode->payload->registry)) {
            m_registries.writeRegistry(*registryNode, registry->withDisplay(name, iconId, colorId).encode());
        }
    }
    if (!session.payload().isMaster) return;
    std::optional<OpenNode> profilesNode = m_registries.profilesRegistryNode(session);
    if (!profilesNode) return;
    crypto::ScopeExit destroyKey([&] { profilesNode->key.destroy(); });
    std::vector<Profile> list = ProfileRegistry::decode(profilesNode->payload->registry);
    for (Profile& profile : list) {
        // The id and isMaster are carried over from the stored entry, so an edit cannot change
        // which profile is the master. An unknown profileId matches nothing, and the list is
        // written back as it was.
        if (profile.id == profileId) profile = Profile{profile.id, name, iconId, profile.isMaster, colorId};
    }
    m_registries.writeProfiles(*profilesNode, list);
}

// Works in separate steps, not in one transaction: gather the credentials, revoke them, delete the
// registry node, drop the keyring entry and last of all take the profile off the list. An
// exception part way therefore leaves the profile listed.
void VaultProfiles::removeProfile(const std::string& profileId, const VaultSession& session) {
    std::optional<OpenNode> profilesNode = m_registries.profilesRegistryNode(session);
    if (!profilesNode) throw VaultStateError(kCannotRemove);
    const std::string profilesNodeId = profilesNode->id;
    profilesNode->key.destroy();

    // Starts with profileId so that this credential is revoked even when there is no registry or
    // the registry does not name it. The search below keeps ids unique: a registry with p and q
    // for profile p gives p, q.
    std::vector<std::string> credentialIds = {profileId};
    std::optional<OpenNode> registryNode = m_registries.credRegistryFor(session, profileId);
    if (registryNode) {
        registryNode->key.destroy();
        const auto registry = CredRegistry::tryDecode(registryNode->payload->registry);
        // Stops before anything has been revoked. Going on without the list would miss the
        // profile's other credentials.
        if (!registry) throw VaultStateError(kNotARegistry);
        for (const std::string& id : registry->identityIds()) {
            if (std::find(credentialIds.begin(), credentialIds.end(), id) == credentialIds.end()) {
                credentialIds.push_back(id);
            }
        }
    }
    for (const std::string& id : credentialIds) revokeCredential(session, id);
    // The registry node goes after the revocations, since until then it is the stored record of
    // which credentials belong to the profile. Its key was destroyed above, but the id is still
    // usable.
    if (registryNode) m_clock.commit([&] { m_dao.deleteNode(registryNode->id); });
    m_credentials.removeFromMasterKeyring(session, profileId);

    // Opened afresh and not reused from the start: the revocations re-key nodes, so a key or
    // payload taken before them may no longer fit the stored row.
    std::optional<OpenNode> node = m_reads.openGrantedNode(profilesNodeId, session);
    if (!node) return;
    crypto::ScopeExit destroyKey([&] { node->key.destroy(); });
    std::vector<Profile> remaining = ProfileRegistry::decode(node->payload->registry);
    std::erase_if(remaining, [&](const Profile& profile) { return profile.id == profileId; });
    m_registries.writeProfiles(*node, remaining);
}

// ---- Revoking and re-keying ----

void VaultProfiles::revokeCredential(const VaultSession& session, const std::string& credentialId) {
    for (const GrantRecord& grant : m_dao.readGrantsFor(credentialId)) rekeyNode(grant.nodeId, session);
    m_clock.commit([&] { m_dao.deleteIdentity(credentialId); });
}

// Everything is prepared first and written in the one commit at the end, so an exception before it
// leaves the old key, grants and wrapped file keys in force. A missing node, or one on which the
// session has no content grant, is left unchanged without an error.
void VaultProfiles::rekeyNode(const std::string& nodeId, const VaultSession& session) {
    const auto row = m_dao.readNode(nodeId);
    if (!row) return;
    const std::vector<GrantRecord> grants = m_dao.readGrantsOn(nodeId);
    const auto own = std::find_if(grants.begin(), grants.end(), [&](const GrantRecord& g) {
        return g.credentialId == session.identityId() && g.kind == GrantKind::content;
    });
    // Without its own content grant the session has no old key, and so could neither read the
    // payload nor unwrap the attachments' file keys.
    if (own == grants.end()) return;

    std::optional<SecureBytes> oldKey = session.openGrant(*own);
    if (!oldKey) throw VaultStateError("the grant carries no key");
    crypto::ScopeExit destroyOld([&] { oldKey->destroy(); });
    // The meta of the session's own grant is sealed into the new grants of all holders, so they
    // end up with the same meta.
    const crypto::GrantMeta meta = session.openGrantMeta(*own);
    const crypto::NodePayload payload = m_crypto.openNode(*oldKey, *row);
    SecureBytes newKey = m_crypto.newNodeKey();
    crypto::ScopeExit destroyNew([&] { newKey.destroy(); });
    // Same id and same payload as before; only the key it is sealed under differs.
    const crypto::NodeRecord record = m_crypto.sealNode(nodeId, newKey, payload);

    // Every holder's new grant must win over its old one on every peer, so each takes a
    // time above all the grants it replaces.
    const std::int64_t stamp = grant_stamps::above(m_clock.wallNow(), grants);
    std::unordered_map<std::string, crypto::Identity> identities;
    for (crypto::Identity& identity : m_dao.readIdentities()) identities.emplace(identity.id, std::move(identity));
    std::vector<GrantRecord> regranted;
    for (const GrantRecord& grant : grants) {
        const auto identity = identities.find(grant.credentialId);
        // Without an identity row there is nothing to seal to, so this grant is not renewed.
        if (identity == identities.end()) continue;
        // Grants of other kinds are renewed with the meta but no key, so re-keying does not turn
        // such a holder into one who can read the content.
        const SecureBytes* key = grant.kind == GrantKind::content ? &newKey : nullptr;
        regranted.push_back(grant_boxes::seal(m_crypto.backend(), identity->second, meta, nodeId, key, stamp));
    }

    // The attachments keep their file keys and containers; only the wrapping moves to the
    // new node key. A wrapped key that no longer opens stays as it is.
    const std::vector<MediaKeyRewrapper::Rewrapped> rewrapped = m_mediaKeys.rewrap(nodeId, *oldKey, newKey);

    // The row, the grants and the wrapped file keys must change together: a row under the new key
    // beside grants with the old one could not be opened by its holders.
    m_clock.commit([&] {
        m_dao.writeNode(record);
        for (const GrantRecord& grant : regranted) m_dao.writeGrant(grant);
        m_mediaKeys.store(rewrapped);
    });
}

void VaultProfiles::revokeNodeFromProfile(const std::string& nodeId, const VaultSession& session,
                                            const std::string& profileId) {
    if (!session.payload().isMaster) return;
    // The grant has to go before rekeyNode runs. That method re-seals for the grants it reads, so
    // a grant still present would receive the new key.
    m_clock.commit([&] { m_dao.deleteGrant(profileId, nodeId); });
    rekeyNode(nodeId, session);

    // Collects the folders that lead to what the profile can still open. With x in A/B and y in A,
    // revoking x leaves only y's path, so A is needed and the profile's key-less grant on B is
    // removed below.
    std::unordered_set<std::string> needed;
    for (const GrantRecord& grant : m_dao.readGrantsFor(profileId)) {
        if (grant.kind != GrantKind::content) continue;
        for (OpenNode& folder : m_reads.pathTo(grant.nodeId, session)) {
            needed.insert(folder.id);
            folder.key.destroy();
        }
    }
    m_clock.commit([&] {
        for (const GrantRecord& grant : m_dao.readGrantsFor(profileId)) {
            // Content grants are left alone here; they are access in their own right, not a mere
            // way to something deeper.
            if (grant.kind != GrantKind::content && !needed.contains(grant.nodeId)) {
                m_dao.deleteGrant(profileId, grant.nodeId);
            }
        }
    });
}

// ---- A profile's own deletion ----

void VaultProfiles::profileDelete(const std::string& nodeId, const VaultSession& session) {
    const std::vector<std::string> own = m_registries.sessionCredentialIds(session);
    const auto row = m_dao.readNode(nodeId);
    if (!row) return;
    // No key means the session cannot open the node, and nothing is deleted.
    std::optional<SecureBytes> key = m_reads.keyForNode(nodeId, session);
    if (!key) return;
    // Braced initialisers are evaluated left to right, so openNode has used the key before it is
    // moved into the node.
    OpenNode node{nodeId, m_crypto.openNode(*key, *row), std::move(*key)};

    std::vector<OpenNode> collected;
    std::set<std::string> seen;
    m_reads.collectReachable(std::move(node), collected, seen, session);
    // A node goes as a whole only when this profile's credentials alone hold it.
    std::vector<std::string> ids;
    ids.reserve(collected.size());
    for (OpenNode& item : collected) {
        // The keys served only to walk the tree; deleting needs no more than the ids.
        item.key.destroy();
        ids.push_back(item.id);
    }
    // The flags run parallel to ids, so whole[i] decides for ids[i] whether the row goes or just
    // the grants of the credentials in own. The order of ids must not change between the two
    // calls.
    const std::vector<bool> whole = owned_rows::heldAlone(m_dao, ids, own);
    m_clock.commit([&] { owned_rows::deleteRowsOrGrants(m_dao, ids, whole, own); });
}

// ---- Who can open what ----

std::vector<Profile> VaultProfiles::profilesWithAccessTo(const std::string& nodeId, const VaultSession& session) {
    // A session that is not the master's gets an empty outer list from the other overload, which
    // becomes an empty result here instead of a front() on nothing.
    std::vector<std::vector<Profile>> each = profilesWithAccessTo(std::vector<std::string>{nodeId}, session);
    return each.empty() ? std::vector<Profile>{} : std::move(each.front());
}

std::vector<std::vector<Profile>> VaultProfiles::profilesWithAccessTo(const std::vector<std::string>& nodeIds,
                                                                        const VaultSession& session) {
    if (!session.payload().isMaster) return {};
    // The profile list is opened once for all the nodes, not once per node.
    std::unordered_map<std::string, Profile> byId;
    std::vector<std::string> profileIds;
    for (Profile& profile : m_registries.profiles(session)) {
        if (profile.isMaster) continue;
        profileIds.push_back(profile.id);
        byId.emplace(profile.id, std::move(profile));
    }
    std::vector<std::vector<Profile>> each(nodeIds.size());
    // The master still gets one empty list per node here, unlike the empty outer list returned to
    // a profile session.
    if (byId.empty()) return each;
    // What the profiles hold is read in one statement, whatever the number of nodes asked
    // about: asked node by node, a select-all read every secret's grants.
    std::unordered_map<std::string_view, std::vector<const Profile*>> holders;
    // The keys are views into the strings of nodeIds, which outlive the map. An id asked for twice
    // shares one entry.
    for (const std::string& nodeId : nodeIds) holders.try_emplace(nodeId);
    m_dao.visitContentHolders(profileIds, [&](std::string_view credentialId, std::string_view nodeId) {
        // The visit covers what the profiles hold in general, so nodes nobody asked about are
        // dropped here.
        const auto asked = holders.find(nodeId);
        if (asked == holders.end()) return;
        const auto profile = byId.find(std::string(credentialId));
        if (profile == byId.end()) return;
        std::vector<const Profile*>& found = asked->second;
        // Listed once per node even if the visit reports the pair again. The pointers stay valid
        // because byId is not changed after it has been filled.
        if (std::find(found.begin(), found.end(), &profile->second) == found.end()) found.push_back(&profile->second);
    });
    for (std::size_t i = 0; i < nodeIds.size(); ++i) {
        // Every id was entered in holders above, so at() finds it, and a repeated id gets the same
        // profiles at each of its positions.
        for (const Profile* profile : holders.at(nodeIds[i])) each[i].push_back(*profile);
    }
    return each;
}

// Unlike profilesWithAccessTo, this returns names, counts grants of any kind and leaves out nodes
// without a matching profile, so the result can be shorter than nodeIds and must be matched by id,
// not by position.
std::vector<std::pair<std::string, std::vector<std::string>>> VaultProfiles::profilesByNode(
    const std::vector<std::string>& nodeIds, const VaultSession& session) {
    if (!session.payload().isMaster) return {};
    std::unordered_map<std::string, std::string> names;
    for (const Profile& profile : m_registries.profiles(session)) {
        if (!profile.isMaster) names.emplace(profile.id, profile.name);
    }
    const std::unordered_map<std::string, std::vector<GrantRecord>> grantsOf = m_dao.readGrantsByNode(nodeIds);
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const std::string& nodeId : nodeIds) {
        const auto grants = grantsOf.find(nodeId);
        if (grants == grantsOf.end()) continue;
        std::vector<std::string> collected;
        for (const GrantRecord& grant : grants->second) {
            const auto it = names.find(grant.credentialId);
            if (it == names.end()) continue;
            // Duplicates are dropped by name, so two profiles with the same name show up as one.
            if (std::find(collected.begin(), collected.end(), it->second) == collected.end()) {
                collected.push_back(it->second);
            }
        }
        if (!collected.empty()) out.emplace_back(nodeId, std::move(collected));
    }
    return out;
}

// The profile's content grants say which items to list, but titles and paths come from opening the
// nodes with the master's own session.
std::vector<VaultProfiles::SharedItem> VaultProfiles::sharedItemsFor(const VaultSession& session,
                                                                         const std::string& profileId) {
    if (!session.payload().isMaster) return {};
    std::vector<SharedItem> items;
    for (const GrantRecord& grant : m_dao.readGrantsFor(profileId)) {
        if (grant.kind != GrantKind::content) continue;
        std::optional<OpenNode> node;
        // openGrantedNode may throw for a node that does not decrypt; that item is left out so the
        // rest of the list can still be shown.
        try {
            node = m_reads.openGrantedNode(grant.nodeId, session);
        } catch (const std::exception&) {
            continue;
        }
        if (!node) continue;
        node->key.destroy();
        // Nodes whose payload holds a registry, such as a credential registry, are records of the
        // vault itself and not shared items.
        if (node->payload->registry) continue;
        std::vector<OpenNode> path = m_reads.pathTo(grant.nodeId, session);
        items.push_back({node->id, node->payload->name, node->payload->type, pathNames(path)});
    }
    // Equal titles apart from case, such as "Bank" and "bank", keep the order in which their
    // grants were read.
    std::stable_sort(items.begin(), items.end(), [](const SharedItem& a, const SharedItem& b) {
        return lowerCase(a.title) < lowerCase(b.title);
    });
    return items;
}

}  // namespace ostrel
