// Merging a peer's versions of nodes, settling differing grants, and the two repairs the
// vault browser runs after loading the tree: master grants for what a profile holds, and
// the purge of local rows no key of the master opens any more.
#include <algorithm>
#include <exception>
#include <unordered_map>

#include "application/data/repositories/vault_repository.h"
#include "application/data/sync/node_merge.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::ChildRef;
using crypto::GrantKind;
using crypto::GrantRecord;
using crypto::NodeRecord;
using crypto::NodeType;
using crypto::SecureBytes;
using crypto::VaultSession;

namespace {

constexpr const char* kMasterRepairSetting = "grants.master_repair_v1";
constexpr const char* kAccountPrefix = "account.";

void destroyAll(std::map<std::string, SecureBytes>& keys) {
    for (auto& [id, key] : keys) key.destroy();
}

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

std::int64_t VaultRepository::maxOrderingTimestamp(const crypto::NodePayload& payload) {
    std::int64_t stamp = payload.updatedAt;
    for (const Json& field : payload.fields) {
        const auto u = field.find("u");
        if (u != field.end() && u->is_number_integer()) stamp = std::max(stamp, u->get<std::int64_t>());
    }
    for (const ChildRef& ref : payload.children) stamp = std::max(stamp, ref.updatedAt);
    for (const auto& [id, removed] : payload.childTombstones) stamp = std::max(stamp, removed);
    return stamp;
}

std::int64_t VaultRepository::grantStampAbove(const std::vector<GrantRecord>& replaced) const {
    std::int64_t stamp = wallNow();
    for (const GrantRecord& grant : replaced) {
        if (grant.updatedAt >= stamp) stamp = grant.updatedAt + 1;
    }
    return stamp;
}

std::int64_t VaultRepository::grantStampFor(const std::string& credentialId, const std::string& nodeId) {
    std::vector<GrantRecord> replaced = m_dao.readGrantsOn(nodeId);
    std::erase_if(replaced, [&](const GrantRecord& grant) { return grant.credentialId != credentialId; });
    return grantStampAbove(replaced);
}

// ---- Merging nodes ----

VaultRepository::MergeResult VaultRepository::mergeNodes(const VaultSession& session,
                                                        const std::vector<NodeRecord>& incoming,
                                                        const std::vector<GrantRecord>& incomingGrants) {
    MergeResult result;
    if (incoming.empty()) return result;
    std::map<std::string, SecureBytes> keys = collectNodeKeys(session);
    crypto::ScopeExit destroyKeys([&] { destroyAll(keys); });
    // The clock's allowance for peers' stamps, fixed for the whole merge.
    const std::int64_t limit = clock().observeLimit();

    std::vector<NodeRecord> queuedNodes;
    std::vector<GrantRecord> queuedGrants;
    std::vector<MediaKeyRewrapper::Rewrapped> queuedMediaKeys;
    for (const NodeRecord& record : incoming) {
        std::optional<SecureBytes> ownKey;
        std::optional<SecureBytes> reKeyed;
        crypto::ScopeExit destroyRecordKeys([&] {
            if (ownKey) ownKey->destroy();
            if (reKeyed) reKeyed->destroy();
        });
        const SecureBytes* key = nullptr;
        if (const auto it = keys.find(record.id); it != keys.end()) {
            key = &it->second;
        } else {
            ownKey = keyForNode(record.id, session);
            if (!ownKey) continue;
            key = &*ownKey;
        }

        const std::optional<NodeRecord> local = m_dao.readNode(record.id);
        if (!local) {
            queuedNodes.push_back(record);
            continue;
        }
        crypto::NodePayload localPayload;
        try {
            localPayload = m_crypto.openNode(*key, *local);
        } catch (const crypto::DecryptionFailure&) {
            continue;
        }

        crypto::NodePayload incomingPayload;
        std::optional<ReKey> found;
        try {
            incomingPayload = m_crypto.openNode(*key, record);
        } catch (const crypto::DecryptionFailure&) {
            found = reKeyFromGrants(session, record, incomingGrants);
            if (!found) continue;
            reKeyed = std::move(found->key);
            incomingPayload = m_crypto.openNode(*reKeyed, record);
        }

        // A version stamped past the allowance would win every later merge of this node;
        // it stays out, and sync tells the person that a device's clock is ahead.
        const std::int64_t incomingStamp = maxOrderingTimestamp(incomingPayload);
        if (incomingStamp > limit) {
            result.clockAhead.push_back(record.id);
            continue;
        }

        if (found) {
            // Both sides must settle on one key. The peer's key wins when its grant is
            // newer than ours for the same credential (it re-keyed after we last did);
            // otherwise our key stays and the peer adopts it when it merges our version.
            std::optional<GrantRecord> localGrant;
            for (GrantRecord& grant : m_dao.readGrantsOn(record.id)) {
                if (grant.credentialId == found->grant.credentialId) localGrant = std::move(grant);
            }
            if (!localGrant || newerGrant(found->grant, *localGrant)) {
                // The attachments' file keys follow the node to the adopted key.
                for (auto& rewrapped : mediaKeys().rewrap(record.id, *key, *reKeyed)) {
                    queuedMediaKeys.push_back(std::move(rewrapped));
                }
                key = &*reKeyed;
                queuedGrants.push_back(found->grant);
            }
        }

        // Observed without a write of its own: the clock goes into the merge's transaction.
        clock().observe(incomingStamp);
        // A local version stamped past the allowance came from this device's own clock
        // running fast (now set right); the peer's version replaces it instead of losing
        // to it forever.
        const crypto::NodePayload merged = maxOrderingTimestamp(localPayload) > limit
                                               ? incomingPayload
                                               : mergeNodePayload(localPayload, incomingPayload);
        queuedNodes.push_back(m_crypto.sealNode(record.id, *key, merged));
    }

    if (!queuedNodes.empty() || !queuedGrants.empty()) {
        commit([&] {
            for (const NodeRecord& node : queuedNodes) m_dao.writeNode(node);
            for (const GrantRecord& grant : queuedGrants) m_dao.writeGrant(grant);
            mediaKeys().store(queuedMediaKeys);
        });
    }
    repairDuplicateParents(keys);
    // Grants and registry nodes may have changed under other credentials' cached records.
    invalidateRegistryCache();
    result.written = static_cast<int>(queuedNodes.size());
    return result;
}

std::optional<VaultRepository::ReKey> VaultRepository::reKeyFromGrants(const VaultSession& session,
                                                                       const NodeRecord& incoming,
                                                                       const std::vector<GrantRecord>& incomingGrants) {
    std::map<std::string, crypto::IdentityPayload> keyring = keyringIdentities(session);
    crypto::ScopeExit destroyKeyring([&] {
        for (auto& [id, payload] : keyring) payload.destroy();
    });
    for (const GrantRecord& grant : incomingGrants) {
        if (grant.nodeId != incoming.id || grant.kind != GrantKind::content) continue;
        std::optional<SecureBytes> key;
        try {
            if (grant.credentialId == session.identityId()) {
                key = session.openGrant(grant);
            } else if (const auto holder = keyring.find(grant.credentialId); holder != keyring.end()) {
                if (const auto identity = identityById(grant.credentialId)) {
                    crypto::AsymmetricKeyPair pair{holder->second.secretKey.clone(), identity->publicKey};
                    crypto::ScopeExit destroyPair([&] { pair.destroy(); });
                    key = m_crypto.openGrantWithKeyPair(pair, grant);
                }
            }
        } catch (const std::exception&) {
            key.reset();
        }
        if (!key) continue;
        if (keyOpens(incoming, *key)) return ReKey{grant, std::move(*key)};
        key->destroy();
    }
    return std::nullopt;
}

// ---- Grants ----

bool VaultRepository::grantOpensNode(const VaultSession& session, const GrantRecord& grant) {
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
    return keyOpens(*row, *key);
}

int VaultRepository::resolveGrantConflicts(const VaultSession& session, const std::vector<GrantRecord>& incomingGrants) {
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
    commit([&] {
        for (const GrantRecord& grant : queued) m_dao.writeGrant(grant);
    });
    invalidateRegistryCache();
    return static_cast<int>(queued.size());
}

// ---- Folders under several parents ----

void VaultRepository::repairDuplicateParents(const std::map<std::string, SecureBytes>& keys) {
    std::vector<std::string> rowOrder;
    std::unordered_map<std::string, crypto::NodePayload> opened;
    for (const NodeRecord& row : m_dao.readAllNodes()) {
        const auto key = keys.find(row.id);
        if (key == keys.end()) continue;
        try {
            opened.emplace(row.id, m_crypto.openNode(key->second, row));
            rowOrder.push_back(row.id);
        } catch (const crypto::DecryptionFailure&) {
            continue;
        }
    }

    std::vector<std::string> childOrder;
    std::unordered_map<std::string, std::vector<std::string>> parentsOf;
    for (const std::string& id : rowOrder) {
        for (const ChildRef& ref : opened.at(id).children) {
            auto& parents = parentsOf[ref.id];
            if (parents.empty()) childOrder.push_back(ref.id);
            if (std::find(parents.begin(), parents.end(), id) == parents.end()) parents.push_back(id);
        }
    }

    const auto firstRef = [&](const std::string& parentId, const std::string& childId) -> const ChildRef& {
        const auto& children = opened.at(parentId).children;
        return *std::find_if(children.begin(), children.end(), [&](const ChildRef& r) { return r.id == childId; });
    };
    std::vector<std::string> losers;
    std::unordered_map<std::string, std::vector<std::string>> drops;
    for (const std::string& childId : childOrder) {
        const std::vector<std::string>& parents = parentsOf.at(childId);
        if (parents.size() < 2 || firstRef(parents.front(), childId).type != NodeType::folder) continue;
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
    if (losers.empty()) return;

    std::vector<NodeRecord> records;
    for (const std::string& parentId : losers) {
        const std::int64_t stamp = order();
        const crypto::NodePayload& payload = opened.at(parentId);
        const std::vector<std::string>& dropped = drops.at(parentId);
        std::vector<ChildRef> children;
        for (const ChildRef& ref : payload.children) {
            if (std::find(dropped.begin(), dropped.end(), ref.id) == dropped.end()) children.push_back(ref);
        }
        std::map<std::string, std::int64_t> tombstones = payload.childTombstones;
        for (const std::string& childId : dropped) tombstones[childId] = stamp;
        records.push_back(m_crypto.sealNode(
            parentId, keys.at(parentId),
            payload.copyWith({.childTombstones = std::move(tombstones), .children = std::move(children),
                              .updatedAt = stamp})));
    }
    commit([&] {
        for (const NodeRecord& record : records) m_dao.writeNode(record);
    });
}

// ---- Repairs after loading the tree ----

int VaultRepository::repairMasterGrantsFromProfile(const VaultSession& session) {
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
            if (!keyOpens(*row, *key)) continue;
            const crypto::GrantMeta meta = session.openGrantMeta(grant);
            // Grant times are wall milliseconds, strictly above every grant replaced.
            const std::int64_t stamp = grantStampAbove(m_dao.readGrantsOn(grant.nodeId));
            for (GrantRecord& made : contentGrantsFor(stamp, meta, grant.nodeId, *key, session)) {
                queued.push_back(std::move(made));
            }
            ++count;
        } catch (const std::exception&) {
            continue;
        }
    }
    if (!queued.empty()) {
        commit([&] {
            for (const GrantRecord& grant : queued) m_dao.writeGrant(grant);
        });
    }
    m_dao.writeSetting(kMasterRepairSetting, "1");
    return count;
}

int VaultRepository::purgeLocallyUnopenable(const VaultSession& session) {
    if (!session.payload().isMaster) return 0;
    std::map<std::string, SecureBytes> keys = collectNodeKeys(session);
    crypto::ScopeExit destroyKeys([&] { destroyAll(keys); });
    std::vector<std::string> candidates;
    for (const GrantRecord& grant : m_dao.readGrantsFor(session.identityId())) {
        if (grant.kind != GrantKind::content) continue;
        const std::string& id = grant.nodeId;
        if (id.starts_with(kAccountPrefix) || keys.contains(id)) continue;
        if (std::find(candidates.begin(), candidates.end(), id) != candidates.end()) continue;
        if (!m_dao.readNode(id)) continue;
        candidates.push_back(id);
    }
    if (candidates.empty()) return 0;
    commit([&] {
        for (const std::string& id : candidates) m_dao.deleteNode(id);
    });
    invalidateRegistryCache();
    return static_cast<int>(candidates.size());
}

}  // namespace ostrel
