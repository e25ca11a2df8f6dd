// The registry nodes: the profiles registry, each profile's credential registry, the
// per-credential cache of which registries it reaches, and the profile list built from them.
#include <algorithm>

#include "application/data/profiles/profile_registry.h"
#include "application/data/repositories/grant_boxes.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/vault_registries.h"
#include "application/data/repositories/vault_state_error.h"
#include "crypto/model/ids.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::GrantRecord;
using crypto::SecureBytes;
using crypto::VaultSession;

namespace {

// Registry nodes are ordinary granted nodes whose payload carries registry text, so they are found
// by scanning what a session has opened and trying to decode that text. The scan's result is
// cached by identity id as node ids and owners without keys; the lookups then open the chosen node
// afresh, and its key is the caller's to destroy. Changes seal a whole node with new text, commit
// it through the clock and clear the cache. The profile list joins three sources: the profiles
// registry, the stored identities, and the display fields kept in the credential registries.
constexpr const char* kAccountPrefix = "account.";
constexpr const char* kNotARegistry = "Not a credential registry";

using Json = nlohmann::ordered_json;

// A registry node: an unnamed folder whose payload carries the registry text.
crypto::NodePayload registryPayload(std::string_view text) {
    crypto::NodePayload payload;
    payload.type = crypto::NodeType::folder;
    payload.registry = crypto::SecureString(text);
    return payload;
}

// The grant metadata of registry nodes: top level, unnamed folder, no order.
crypto::GrantMeta registryMeta() { return crypto::GrantMeta{"", "", crypto::NodeType::folder, 0}; }

}  // namespace

// ---- Finding registries ----

const VaultRegistries::RegistryCacheEntry& VaultRegistries::reachableRegistries(const VaultSession& session) {
    // Which nodes are registries follows from the grants alone, except while a granted
    // node's row has not arrived yet: then any write may complete the picture.
    const std::int64_t generation = m_dao.generation();
    // A complete entry lasts as long as the grant generation, whatever else is written: stored at
    // generation 7 and change 40, it still serves at change 45. An incomplete one serves only
    // while the change count is also still 40.
    if (const auto it = m_cache.find(session.identityId());
        it != m_cache.end() && it->second.gen == generation &&
        (it->second.complete || it->second.changes == m_db.changeCount())) {
        return it->second;
    }
    RegistryCacheEntry entry;
    // The generation was taken before the model is read. If grants change in between, the entry
    // carries the older number and the next call rebuilds it instead of trusting it.
    entry.gen = generation;
    // Registries stand at the top, opened by the first view already: the secrets it left
    // unopened (a hundred thousand, say) are not opened on the loop for this.
    const SessionReadModel& model = m_reads.placedModel(session);
    // The count the model was read at, not the current one: a row that lands after that read makes
    // the two differ, so an incomplete entry is scanned again.
    entry.changes = model.readAt();
    for (const OpenedGrantPtr& node : model.grants()) {
        // The account's authority grants name pseudo-nodes, which never have a row.
        if (node->isContent() && !node->row && node->grant.nodeId.rfind(kAccountPrefix, 0) != 0) {
            // A content grant without its row may turn out to be a registry once the row arrives,
            // so this result must not outlive the next change.
            entry.complete = false;
        }
        if (!node->readable() || !node->payload->registry) continue;
        const std::string_view text = *node->payload->registry;
        // A non-empty array of profiles marks the profiles registry; an empty array falls through
        // to the credential registry test. Should several nodes qualify, the last one in grant
        // order is kept.
        if (!text.empty() && Json::parse(text).is_array() && !ProfileRegistry::decode(text).empty()) {
            entry.profilesRegId = node->grant.nodeId;
        } else if (const auto registry = CredRegistry::tryDecode(text)) {
            entry.credRegs.push_back({node->grant.nodeId, registry->owner});
        }
    }
    // The reference points into the cache, which registry writes clear, so callers copy out the
    // ids they need before opening nodes.
    return m_cache[session.identityId()] = std::move(entry);
}

std::optional<OpenNode> VaultRegistries::profilesRegistryNode(const VaultSession& session) {
    const std::optional<std::string> id = reachableRegistries(session).profilesRegId;
    if (!id) return std::nullopt;
    return m_reads.openGrantedNode(*id, session);
}

// Takes the first credential registry in grant order. That suits a session that is not a master's;
// ownRegistry looks a master's up by owner instead.
std::optional<OpenNode> VaultRegistries::credRegistryNode(const VaultSession& session) {
    const std::vector<CredRegRef> refs = reachableRegistries(session).credRegs;
    if (refs.empty()) return std::nullopt;
    return m_reads.openGrantedNode(refs.front().id, session);
}

std::optional<OpenNode> VaultRegistries::credRegistryFor(const VaultSession& session, const std::string& profileId) {
    const std::vector<CredRegRef> refs = reachableRegistries(session).credRegs;
    for (const CredRegRef& ref : refs) {
        // The owner is optional, and a registry without one matches no profile id.
        if (ref.ownerId == profileId) return m_reads.openGrantedNode(ref.id, session);
    }
    return std::nullopt;
}

// A master may reach the registries of many profiles, so its own is picked by the id of the first
// master profile in the list. If that profile has no reachable registry the result is empty; no
// further profile is tried.
std::optional<OpenNode> VaultRegistries::ownRegistry(const VaultSession& session) {
    if (!session.payload().isMaster) return credRegistryNode(session);
    for (const Profile& profile : profiles(session)) {
        if (profile.isMaster) return credRegistryFor(session, profile.id);
    }
    return std::nullopt;
}

// Searches the entries themselves, which the cache does not hold, so it needs the full read model
// and not just the placed one.
std::optional<OpenNode> VaultRegistries::registryContaining(const VaultSession& session, const std::string& methodId) {
    for (const OpenedGrantPtr& node : m_reads.readModel(session).grants()) {
        if (!node->readable() || !node->payload->registry) continue;
        const auto registry = CredRegistry::tryDecode(node->payload->registry);
        if (registry && std::any_of(registry->entries.begin(), registry->entries.end(),
                                    [&](const CredEntry& entry) { return entry.id == methodId; })) {
            // The key is cloned because the model keeps its own; the caller destroys the clone
            // without affecting the model.
            return OpenNode{node->grant.nodeId, node->payload, node->key->clone()};
        }
    }
    return std::nullopt;
}

std::vector<std::string> VaultRegistries::sessionCredentialIds(const VaultSession& session) {
    // The session's own id comes first and is the whole answer when no registry is reachable. For
    // session A and a registry naming B, A and C the result is A, B, C.
    std::vector<std::string> ids = {session.identityId()};
    std::optional<OpenNode> registryNode = ownRegistry(session);
    if (!registryNode) return ids;
    // Only the payload is needed from here on, and destroying the key now also covers the throw
    // below.
    registryNode->key.destroy();
    const auto registry = CredRegistry::tryDecode(registryNode->payload->registry);
    if (!registry) throw VaultStateError(kNotARegistry);
    for (const std::string& id : registry->identityIds()) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
}

// ---- Rewriting registries ----

void VaultRegistries::appendToRegistry(const std::optional<OpenNode>& node, const CredEntry& entry) {
    // No node means there is no registry to keep up to date, which is not an error; a node that
    // does not decode as a credential registry is, and throws before anything is written.
    if (!node) return;
    const auto registry = CredRegistry::tryDecode(node->payload->registry);
    if (!registry) throw VaultStateError(kNotARegistry);
    rewriteRegistry(*node, registry->withEntry(entry));
}

void VaultRegistries::removeFromRegistry(const std::optional<OpenNode>& node, const std::string& methodId) {
    if (!node) return;
    const auto registry = CredRegistry::tryDecode(node->payload->registry);
    if (!registry) throw VaultStateError(kNotARegistry);
    // The node is only borrowed: its key stays with the caller, who destroys it after the rewrite.
    rewriteRegistry(*node, registry->withoutId(methodId));
}

void VaultRegistries::rewriteRegistry(const OpenNode& node, const CredRegistry& registry) {
    writeRegistry(node, registry.encode());
}

void VaultRegistries::writeProfiles(const OpenNode& node, const std::vector<Profile>& list) {
    writeRegistry(node, ProfileRegistry::encode(list));
}

void VaultRegistries::writeRegistry(const OpenNode& node, const std::string& text) {
    // Sealed under the node's existing key, so the grants already handed out still open it and
    // need no rewrite.
    const crypto::NodeRecord record =
        m_crypto.sealNode(node.id, node.key, node.payload->copyWith({.registry = crypto::SecureString(text), .updatedAt = m_clock.order()}));
    m_clock.commit([&] { m_dao.writeNode(record); });
    // All identities' entries are dropped, not just one, since the same registry can be granted to
    // several.
    m_cache.clear();
}

// ---- Making registries ----

VaultRegistries::BuiltRegistry VaultRegistries::sealRegistryNode(const std::string& id, const std::string& text,
                                                                 const std::vector<crypto::Identity>& holders) {
    SecureBytes key = m_crypto.newNodeKey();
    // The plain key is destroyed on every way out, including a throw while sealing; afterwards it
    // exists only inside the sealed grants.
    crypto::ScopeExit destroyKey([&] { key.destroy(); });
    BuiltRegistry built{{}, m_crypto.sealNode(id, key, registryPayload(text))};
    for (const crypto::Identity& holder : holders) {
        // Each holder gets a grant of its own carrying the same node key. Nothing is stored here:
        // the caller writes the node and the grants.
        built.grants.push_back(grant_boxes::seal(m_crypto.backend(), holder, registryMeta(), id, &key, 0));
    }
    return built;
}

VaultRegistries::BuiltRegistry VaultRegistries::buildCredRegistry(const std::vector<CredEntry>& entries,
                                                                  const std::vector<crypto::Identity>& holders,
                                                                  const std::string& ownerId,
                                                                  crypto::CryptoBackend& backend,
                                                                  const std::optional<std::string>& name,
                                                                  const std::optional<std::string>& icon,
                                                                  const std::optional<std::string>& color) {
    const CredRegistry registry{entries, ownerId, name, icon, color};
    return sealRegistryNode(crypto::Ids::generate(backend), registry.encode(), holders);
}

void VaultRegistries::createCredRegistry(const crypto::Identity& identity, const crypto::UnlockMethod& method,
                                         const VaultSession& session, const std::optional<std::string>& color,
                                         const std::string& icon, const std::string& name) {
    std::vector<crypto::Identity> holders = {identity};
    for (crypto::Identity& master : masterIdentities(session)) {
        // A master creating its own registry is already in the list and must not get a second
        // grant. For profile P under master M the holders are P and M; for M itself, just M.
        if (master.id != identity.id) holders.push_back(std::move(master));
    }
    const CredEntry entry{method.id, identity.id, std::string(crypto::nameOf(method.kind)), "", "", m_clock.wallNow()};
    // All sealing is done before the commit starts, so a failure there leaves nothing written.
    const BuiltRegistry built = buildCredRegistry({entry}, holders, identity.id, session.backend(), name, icon, color);
    m_clock.commit([&] {
        m_dao.writeNode(built.node);
        for (const GrantRecord& grant : built.grants) m_dao.writeGrant(grant);
    });
    m_cache.clear();
}

// ---- Profiles ----

std::vector<crypto::Identity> VaultRegistries::masterIdentities(const VaultSession& session) {
    // Gives at most one identity, that of the first master profile, and none if it has no stored
    // identity. A session that cannot open the profiles registry sees only itself here, so unless
    // it is a master's the result is empty.
    for (const Profile& profile : profiles(session)) {
        if (!profile.isMaster) continue;
        if (auto identity = m_reads.identityById(profile.id)) return {std::move(*identity)};
        return {};
    }
    return {};
}

// Built from the session's own payload alone, so it works without any registry.
Profile VaultRegistries::selfProfile(const VaultSession& session) {
    const crypto::IdentityPayload& payload = session.payload();
    return Profile{session.identityId(), payload.label, payload.icon.empty() ? Profile::kDefaultIcon : payload.icon,
                   payload.isMaster, ""};
}

std::map<std::string, VaultRegistries::ProfileDisplay> VaultRegistries::profileDisplays(const VaultSession& session) {
    std::map<std::string, ProfileDisplay> displays;
    const std::vector<CredRegRef> refs = reachableRegistries(session).credRegs;
    for (const CredRegRef& ref : refs) {
        if (!ref.ownerId) continue;
        std::optional<OpenNode> node = m_reads.openGrantedNode(ref.id, session);
        if (!node) continue;
        node->key.destroy();
        const auto registry = CredRegistry::tryDecode(node->payload->registry);
        // A registry without a name contributes no display at all, even if it has a colour or
        // icon. With a name, a missing icon becomes the default and a missing colour stays empty.
        // If two registries share an owner, the later one wins.
        if (!registry || !registry->name) continue;
        displays[*ref.ownerId] = ProfileDisplay{registry->color.value_or(""),
                                                registry->icon.value_or(Profile::kDefaultIcon), *registry->name};
    }
    return displays;
}

std::vector<Profile> VaultRegistries::profiles(const VaultSession& session) {
    const std::map<std::string, ProfileDisplay> displays = profileDisplays(session);
    const auto withDisplay = [&](Profile profile) {
        const auto it = displays.find(profile.id);
        if (it == displays.end()) return profile;
        profile.name = it->second.name;
        profile.iconId = it->second.icon;
        // An empty colour means the registry sets none, so the profile keeps its own; name and
        // icon are always replaced when a display exists.
        if (!it->second.color.empty()) profile.colorId = it->second.color;
        return profile;
    };

    std::optional<OpenNode> registryNode = profilesRegistryNode(session);
    // A session without access to the profiles registry still gets a list: itself, with the
    // display from its credential registry if there is one.
    if (!registryNode) return {withDisplay(selfProfile(session))};
    registryNode->key.destroy();

    std::set<std::string> identityIds;
    for (const crypto::Identity& identity : m_dao.readIdentities()) identityIds.insert(identity.id);
    std::vector<Profile> out;
    for (Profile& profile : ProfileRegistry::decode(registryNode->payload->registry)) {
        // A listed profile whose identity is no longer stored is left out, and the registry's
        // order is kept: P1, P2, P3 with identities P3 and P1 gives P1, P3.
        if (identityIds.contains(profile.id)) out.push_back(withDisplay(std::move(profile)));
    }
    return out;
}

}  // namespace ostrel
