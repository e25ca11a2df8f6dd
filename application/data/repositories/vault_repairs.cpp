#include "application/data/repositories/vault_repairs.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/grant_stamps.h"
#include "application/data/repositories/repository_clock.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/tree_reader.h"
#include "application/data/repositories/tree_writer.h"
#include "crypto/common/scope_exit.h"
#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeRecord;
using crypto::SecureBytes;
using crypto::VaultSession;

namespace {

constexpr const char* kMasterRepairSetting = "grants.master_repair_v1";
constexpr const char* kAccountPrefix = "account.";

// A total order on two versions of one grant row that depends only on their contents, so
// that two devices settling the same pair pick the same row.
bool bytesAbove(const GrantRecord& a, const GrantRecord& b) {
    const Bytes emptyKey;
    const Bytes& keyA = a.sealedKey ? *a.sealedKey : emptyKey;
    const Bytes& keyB = b.sealedKey ? *b.sealedKey : emptyKey;
    if (keyA != keyB) return keyA > keyB;
    return a.sealedMeta > b.sealedMeta;
}

// The newer of two versions of a grant: the larger updated_at, then the contents.
bool newerGrant(const GrantRecord& a, const GrantRecord& b) {
    if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
    return bytesAbove(a, b);
}

}  // namespace

VaultRepairs::Keyring::~Keyring() {
    if (!m_identities) return;
    for (auto& [id, payload] : *m_identities) payload.destroy();
}

const std::map<std::string, crypto::IdentityPayload>& VaultRepairs::Keyring::identities() {
    if (!m_identities) m_identities = m_keyrings.masterKeyring(m_session);
    return *m_identities;
}

// ---- Keys a peer's copy or a profile's grant carries ----

std::optional<SecureBytes> VaultRepairs::keyThroughKeyring(const std::string& nodeId, Keyring& keyring,
                                                           const NodeRecord* local) {
    const std::map<std::string, crypto::IdentityPayload>& identities = keyring.identities();
    if (identities.empty()) return std::nullopt;
    for (const GrantRecord& grant : m_dao.readGrantsOn(nodeId)) {
        if (grant.kind != GrantKind::content) continue;
        const auto holder = identities.find(grant.credentialId);
        if (holder == identities.end()) continue;
        const std::optional<crypto::Identity> identity = m_reads.identityById(grant.credentialId);
        if (!identity) continue;
        crypto::AsymmetricKeyPair pair{holder->second.secretKey.clone(), identity->publicKey};
        crypto::ScopeExit destroyPair([&] { pair.destroy(); });
        std::optional<SecureBytes> key = m_crypto.openGrantWithKeyPair(pair, grant);
        if (!key) continue;
        if (local == nullptr || m_crypto.opensNode(*key, *local)) return key;
        key->destroy();
    }
    return std::nullopt;
}

std::optional<VaultRepairs::ReKey> VaultRepairs::reKeyFromGrants(const VaultSession& session,
                                                                 const NodeRecord& incoming,
                                                                 const std::vector<GrantRecord>& incomingGrants) {
    Keyring keyring(m_keyrings, session);
    for (const GrantRecord& grant : incomingGrants) {
        if (grant.nodeId != incoming.id || grant.kind != GrantKind::content) continue;
        std::optional<SecureBytes> key;
        try {
            if (grant.credentialId == session.identityId()) {
                key = session.openGrant(grant);
            } else if (const auto holder = keyring.identities().find(grant.credentialId);
                       holder != keyring.identities().end()) {
                if (const auto identity = m_reads.identityById(grant.credentialId)) {
                    crypto::AsymmetricKeyPair pair{holder->second.secretKey.clone(), identity->publicKey};
                    crypto::ScopeExit destroyPair([&] { pair.destroy(); });
                    key = m_crypto.openGrantWithKeyPair(pair, grant);
                }
            }
        } catch (const std::exception&) {
            key.reset();
        }
        if (!key) continue;
        if (!m_crypto.opensNode(*key, incoming)) {
            key->destroy();
            continue;
        }
        const std::optional<GrantRecord> localGrant = m_dao.readGrant(grant.credentialId, incoming.id);
        const bool adopt = !localGrant || newerGrant(grant, *localGrant);
        return ReKey{grant, std::move(*key), adopt};
    }
    return std::nullopt;
}

// ---- Grants ----

bool VaultRepairs::grantOpensNode(const VaultSession& session, const GrantRecord& grant) {
    if (grant.kind != GrantKind::content || !grant.sealedKey) return false;
    const auto row = m_dao.readNode(grant.nodeId);
    if (!row) return false;
    std::optional<SecureBytes> key;
    try {
        key = session.openGrant(grant);
    } catch (const std::exception&) {
        return false;
    }
    if (!key) return false;
    crypto::ScopeExit destroyKey([&] { key->destroy(); });
    return m_crypto.opensNode(*key, *row);
}

int VaultRepairs::resolveGrantConflicts(const VaultSession& session,
                                        const std::vector<GrantRecord>& incomingGrants) {
    if (incomingGrants.empty()) return 0;
    std::vector<GrantRecord> queued;
    for (const GrantRecord& incoming : incomingGrants) {
        std::optional<GrantRecord> local;
        for (GrantRecord& grant : m_dao.readGrantsOn(incoming.nodeId)) {
            if (grant.credentialId == incoming.credentialId) local = std::move(grant);
        }
        if (incoming.credentialId == session.identityId() && incoming.kind == GrantKind::content) {
            const bool localOpens = local && grantOpensNode(session, *local);
            const bool incomingOpens = grantOpensNode(session, incoming);
            // Ties are broken by the rows' contents, never by which side is local, so both
            // devices settle on the same row.
            const GrantRecord* winner = &incoming;
            if (local) {
                if (localOpens != incomingOpens) {
                    winner = localOpens ? &*local : &incoming;
                } else if (newerGrant(*local, incoming)) {
                    winner = &*local;
                }
            }
            GrantRecord written = *winner;
            written.updatedAt = 1 + std::max(incoming.updatedAt, local ? local->updatedAt : incoming.updatedAt);
            queued.push_back(std::move(written));
        } else if (!local || newerGrant(incoming, *local)) {
            queued.push_back(incoming);
        }
    }
    if (queued.empty()) return 0;
    m_clock.commit([&] {
        for (const GrantRecord& grant : queued) m_dao.writeGrant(grant);
    });
    return static_cast<int>(queued.size());
}

// ---- Folders under several parents ----

std::vector<NodeRecord> VaultRepairs::repairDuplicateParents(const VaultSession& session,
                                                             const std::vector<std::string>& gainedFolders,
                                                             const MergedFolders& merged) {
    if (gainedFolders.empty()) return {};
    const std::unordered_set<std::string> candidates(gainedFolders.begin(), gainedFolders.end());
    // Every folder the session reads, as the merge leaves it.
    const SessionReadModel& model = m_reads.readModel(session);
    const auto payloadOf = [&](const std::string& id) -> const crypto::NodePayload* {
        if (const auto it = merged.find(id); it != merged.end()) return it->second.first;
        return model.payload(id);
    };
    const auto keyOf = [&](const std::string& id) -> const SecureBytes* {
        if (const auto it = merged.find(id); it != merged.end()) return it->second.second;
        const OpenedGrant* held = model.find(id);
        return held != nullptr && held->readable() ? &*held->key : nullptr;
    };
    std::vector<std::string> holders;
    for (const OpenedGrantPtr& entry : model.grants()) {
        if (entry->readable()) holders.push_back(entry->grant.nodeId);
    }
    for (const auto& [id, value] : merged) {
        if (model.payload(id) == nullptr) holders.push_back(id);
    }

    std::vector<std::string> childOrder;
    std::unordered_map<std::string, std::vector<std::string>> parentsOf;
    for (const std::string& id : holders) {
        for (const crypto::ChildRef& ref : payloadOf(id)->children) {
            if (!candidates.contains(ref.id)) continue;
            auto& parents = parentsOf[ref.id];
            if (parents.empty()) childOrder.push_back(ref.id);
            if (std::find(parents.begin(), parents.end(), id) == parents.end()) parents.push_back(id);
        }
    }

    const auto firstRef = [&](const std::string& parentId, const std::string& childId) -> const crypto::ChildRef& {
        const auto& children = payloadOf(parentId)->children;
        return *std::find_if(children.begin(), children.end(),
                             [&](const crypto::ChildRef& r) { return r.id == childId; });
    };
    std::vector<std::string> losers;
    std::unordered_map<std::string, std::vector<std::string>> drops;
    for (const std::string& childId : childOrder) {
        const std::vector<std::string>& parents = parentsOf.at(childId);
        if (parents.size() < 2 || firstRef(parents.front(), childId).type != crypto::NodeType::folder) continue;
        std::string winner = parents.front();
        for (const std::string& parent : parents) {
            const std::int64_t stamp = firstRef(parent, childId).updatedAt;
            const std::int64_t best = firstRef(winner, childId).updatedAt;
            if (stamp > best || (stamp == best && parent > winner)) winner = parent;
        }
        for (const std::string& parent : parents) {
            if (parent == winner) continue;
            if (!drops.contains(parent)) losers.push_back(parent);
            drops[parent].push_back(childId);
        }
    }

    std::vector<NodeRecord> records;
    for (const std::string& parentId : losers) {
        const std::int64_t stamp = m_clock.order();
        const crypto::NodePayload& payload = *payloadOf(parentId);
        const std::vector<std::string>& dropped = drops.at(parentId);
        std::vector<crypto::ChildRef> children;
        for (const crypto::ChildRef& ref : payload.children) {
            if (std::find(dropped.begin(), dropped.end(), ref.id) == dropped.end()) children.push_back(ref);
        }
        std::map<std::string, std::int64_t> tombstones = payload.childTombstones;
        for (const std::string& childId : dropped) tombstones[childId] = stamp;
        records.push_back(m_crypto.sealNode(
            parentId, *keyOf(parentId),
            payload.copyWith({.childTombstones = std::move(tombstones), .children = std::move(children),
                              .updatedAt = stamp})));
    }
    return records;
}

// ---- Repairs after loading the tree ----

int VaultRepairs::repairMasterGrantsFromProfile(const VaultSession& session) {
    // Only an ordinary profile credential: a decoy's items must stay invisible to the
    // master, and a delete-all credential never opens a session of its own.
    const crypto::IdentityPayload& payload = session.payload();
    if (payload.isMaster || payload.role != crypto::IdentityRole::unlock) return 0;
    if (m_dao.readSetting(kMasterRepairSetting) == "1") return 0;

    int count = 0;
    std::vector<GrantRecord> queued;
    for (const GrantRecord& grant : m_dao.readGrantsFor(session.identityId())) {
        if (grant.kind != GrantKind::content) continue;
        const auto row = m_dao.readNode(grant.nodeId);
        if (!row) continue;
        std::optional<SecureBytes> key;
        try {
            key = session.openGrant(grant);
            if (!key) continue;
            crypto::ScopeExit destroyKey([&] { key->destroy(); });
            if (!m_crypto.opensNode(*key, *row)) continue;
            const crypto::GrantMeta meta = session.openGrantMeta(grant);
            // Grant times are wall milliseconds, strictly above every grant replaced.
            const std::int64_t stamp = grant_stamps::above(m_clock.wallNow(), m_dao.readGrantsOn(grant.nodeId));
            for (GrantRecord& made : m_writes.contentGrantsFor(stamp, meta, grant.nodeId, *key, session)) {
                queued.push_back(std::move(made));
            }
            ++count;
        } catch (const std::exception&) {
            continue;
        }
    }
    if (!queued.empty()) {
        m_clock.commit([&] {
            for (const GrantRecord& grant : queued) m_dao.writeGrant(grant);
        });
    }
    m_dao.writeSetting(kMasterRepairSetting, "1");
    return count;
}

int VaultRepairs::purgeLocallyUnopenable(const VaultSession& session) {
    if (!session.payload().isMaster) return 0;
    // The read model already tells which rows the session's own keys open; only the rest
    // (on a sound vault, none) are tried with the keys the master keyring reaches. So the
    // repair that runs after every first load costs one pass over the model.
    std::vector<std::string> unreadIds;
    std::size_t granted = 0;
    for (const OpenedGrantPtr& entry : m_reads.readModel(session).grants()) {
        if (!entry->isContent() || !entry->row) continue;
        if (entry->grant.nodeId.starts_with(kAccountPrefix)) continue;
        ++granted;
        if (!entry->readable()) unreadIds.push_back(entry->grant.nodeId);
    }
    // When most of what the master holds does not open, the fault is this device's (a
    // damaged identity or key), not the rows': no peer's copy would open either.
    if (unreadIds.empty() || unreadIds.size() * 2 > granted) return 0;
    // The model keeps no row's bytes: the few rows in question are read again.
    std::vector<std::pair<std::string, NodeRecord>> unread;
    for (NodeRecord& row : m_dao.readNodes(unreadIds)) {
        std::string id = row.id;
        unread.emplace_back(std::move(id), std::move(row));
    }
    Keyring keyring(m_keyrings, session);
    int setAside = 0;
    for (auto& [id, row] : unread) {
        if (std::optional<SecureBytes> key = keyThroughKeyring(id, keyring, &row)) {
            key->destroy();
            continue;
        }
        ++setAside;
    }
    // Nothing is deleted: a row no key here opens (a peer re-keyed the node, and this
    // device holds the new grant beside the old version) stays as it is until the next
    // sync brings the peer's version, which the merge then stores in its place. A device
    // alone keeps every row.
    return setAside;
}

}  // namespace ostrel
