// How a peer's snapshot is written into this device's vault: in one transaction, with
// what sync never changes refused and what the peer deleted removed here too.
#include "application/data/sync/device_sync.h"

#include <algorithm>
#include <unordered_map>

#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/kept_methods.h"
#include "application/data/sync/sync_refused.h"
#include "crypto/common/base64.h"

namespace ostrel {

namespace {

std::string grantIndex(const crypto::GrantRecord& g) {
    std::string key = g.credentialId;
    key.push_back('\0');
    key += g.nodeId;
    return key;
}

}  // namespace

void DeviceSync::applyHeader(const crypto::VaultHeader& incoming, Mode mode) {
    const std::optional<crypto::VaultHeader> local = m_dao.readHeader();
    if (!local) {
        if (mode != Mode::pairing) throw SyncRefused("no vault to apply a diff to");
        m_dao.writeHeader(incoming);
        return;
    }
    if (local->vaultId != incoming.vaultId || local->salt != incoming.salt || local->kdf != incoming.kdf ||
        local->createdAt != incoming.createdAt) {
        throw SyncRefused("the vault header never changes");
    }
    // The authority keys may be added once, never cleared or replaced.
    crypto::VaultHeader updated = *local;
    bool changed = false;
    const auto settle = [&](const std::optional<Bytes>& mine, const std::optional<Bytes>& theirs,
                            std::optional<Bytes>& into) {
        if (!theirs) return;
        if (mine && *mine != *theirs) throw SyncRefused("the authority key never changes");
        if (!mine) {
            into = theirs;
            changed = true;
        }
    };
    settle(local->authorityPublicKey, incoming.authorityPublicKey, updated.authorityPublicKey);
    settle(local->authorityPqPublicKey, incoming.authorityPqPublicKey, updated.authorityPqPublicKey);
    if (changed) m_dao.writeHeader(updated);
}

std::optional<std::string> DeviceSync::masterIdentityId() {
    // The master holds the account authority's grant; no other credential does.
    const std::vector<crypto::GrantRecord> grants = m_dao.readGrantsOn(std::string(account_node_ids::kAuthority));
    if (grants.empty()) return std::nullopt;
    return grants.front().credentialId;
}

void DeviceSync::applyDeletions(const std::vector<DeletionRecord>& records, Mode mode) {
    if (records.empty()) return;
    const std::optional<std::string> master = masterIdentityId();
    KeptMethods kept(m_dao);
    std::unordered_map<std::string, crypto::UnlockMethod> methods;
    for (crypto::UnlockMethod& m : m_dao.readMethods()) methods.emplace(m.id, std::move(m));
    const DeletionLog::Index known = m_deletions.index();
    std::size_t looked = 0;
    for (const DeletionRecord& d : records) {
        if (known.has(d)) continue;
        // The whole-vault copy hands over the account's log as it stands, so that a device
        // that joins later never takes back what was deleted before. A peer's diff counts
        // only for rows this device holds (a made-up id leaves nothing behind), and no
        // more of its new records are looked at than one diff's worth: the rest come with
        // the next rounds, as long as the rows are still listed here.
        if (mode == Mode::sync && (++looked > kMaxDeletionsPerDiff || !m_deletions.holdsRow(d.kind, d.id))) continue;
        // The master credential is never removed by another device; its codes that another
        // device removed keep opening this one until a current master code has.
        if (d.kind == DeletionRecord::kIdentity && d.id == master) continue;
        if (d.kind == DeletionRecord::kMethod) {
            const auto method = methods.find(d.id);
            if (method != methods.end() && method->second.identityId == master) kept.keep(method->second);
        }
        m_deletions.add(d);
        if (d.kind == DeletionRecord::kNode) m_dao.deleteNode(d.id);
        else if (d.kind == DeletionRecord::kIdentity) m_dao.deleteIdentity(d.id);
        else if (d.kind == DeletionRecord::kMethod) m_dao.deleteMethod(d.id);
    }
}

SyncApplyResult DeviceSync::apply(const VaultSnapshot& snapshot, Mode mode, std::optional<std::int64_t> nowMs) {
    if (snapshot.secret) {
        if (mode != Mode::pairing) throw SyncRefused("only pairing hands over a device secret");
        m_hardwareSecret.import(*snapshot.secret);
    }
    SyncApplyResult result;
    // A peer's rows are fetched again from the peer should a power loss undo their
    // transaction (whole, as the log is synced in order): a sync waits for the writes alone,
    // not for the disk, batch after batch. The whole-vault copy onto a new device waits for
    // the disk: its header goes with the device secret, imported outside the database.
    const OstrelDatabase::Durability durability =
        mode == Mode::sync ? OstrelDatabase::Durability::refetchable : OstrelDatabase::Durability::full;
    // The rows written as they were written: the manifest takes them from here rather than
    // reading every one back (a whole vault's copy read it all again, batch after batch).
    std::vector<crypto::NodeRecord> inserts;
    std::vector<crypto::GrantRecord> writes;
    m_database.transaction([&] {
        applyHeader(snapshot.header, mode);

        // Deletions first: what a peer deleted goes here too and is never written again.
        applyDeletions(snapshot.deleted, mode);
        const DeletionLog::Index deleted = m_deletions.index();

        std::unordered_map<std::string, crypto::Identity> identities;
        for (crypto::Identity& i : m_dao.readIdentities()) identities.emplace(i.id, std::move(i));
        for (const crypto::Identity& incoming : snapshot.identities) {
            if (deleted.identities.contains(incoming.id)) continue;
            const auto local = identities.find(incoming.id);
            if (local == identities.end()) {
                m_dao.writeIdentity(incoming);
                identities.emplace(incoming.id, incoming);
                continue;
            }
            const bool pqDiffers = local->second.pqPublicKey && incoming.pqPublicKey &&
                                   *local->second.pqPublicKey != *incoming.pqPublicKey;
            if (local->second.publicKey != incoming.publicKey || pqDiffers) {
                throw SyncRefused("an identity's public key never changes");
            }
        }

        bool superseded = false;
        std::unordered_map<std::string, crypto::UnlockMethod> methods;
        for (crypto::UnlockMethod& m : m_dao.readMethods()) methods.emplace(m.id, std::move(m));
        KeptMethods kept(m_dao);
        for (const crypto::UnlockMethod& incoming : snapshot.methods) {
            if (deleted.methods.contains(incoming.id) || !identities.contains(incoming.identityId)) continue;
            const auto local = methods.find(incoming.id);
            if (local == methods.end()) {
                m_dao.writeMethod(incoming);
            } else if (local->second.updatedAt < incoming.updatedAt) {
                // Nothing tells a genuine new secret from a broken row before it is typed:
                // the row that opened this device stays at hand until the new one has.
                if (local->second.wrappedPayload != incoming.wrappedPayload ||
                    local->second.identityId != incoming.identityId) {
                    kept.keep(local->second);
                }
                m_dao.writeMethod(incoming);
                superseded = true;
            }
        }

        std::vector<std::string> ids;
        for (const crypto::NodeRecord& n : snapshot.nodes) ids.push_back(n.id);
        std::unordered_map<std::string, crypto::NodeRecord> nodes;
        for (crypto::NodeRecord& n : m_dao.readNodes(ids)) nodes.emplace(n.id, std::move(n));
        for (const crypto::NodeRecord& incoming : snapshot.nodes) {
            if (deleted.nodes.contains(incoming.id)) continue;
            const auto local = nodes.find(incoming.id);
            if (local == nodes.end()) {
                inserts.push_back(incoming);
                nodes.emplace(incoming.id, incoming);
            } else if (local->second.sealed != incoming.sealed) {
                result.conflictingNodes.push_back(incoming);
            }
        }
        m_dao.writeNodes(inserts);

        if (!snapshot.grants.empty()) {
            // Only the grants on the nodes the batch names: reading every grant for each
            // batch cost a whole vault's copy a read of the grants table per batch, longer
            // with each one.
            std::vector<std::string> grantNodes;
            grantNodes.reserve(snapshot.grants.size());
            for (const crypto::GrantRecord& g : snapshot.grants) grantNodes.push_back(g.nodeId);
            std::sort(grantNodes.begin(), grantNodes.end());
            grantNodes.erase(std::unique(grantNodes.begin(), grantNodes.end()), grantNodes.end());
            std::unordered_map<std::string, crypto::GrantRecord> grants;
            for (auto& [node, onNode] : m_dao.readGrantsByNode(grantNodes)) {
                for (crypto::GrantRecord& g : onNode) grants.emplace(grantIndex(g), std::move(g));
            }
            for (const crypto::GrantRecord& incoming : snapshot.grants) {
                if (deleted.identities.contains(incoming.credentialId) || deleted.nodes.contains(incoming.nodeId) ||
                    !identities.contains(incoming.credentialId)) {
                    continue;
                }
                const auto local = grants.find(grantIndex(incoming));
                if (local == grants.end()) {
                    writes.push_back(incoming);
                } else if (local->second.kind == incoming.kind && local->second.sealedMeta == incoming.sealedMeta &&
                           local->second.sealedKey == incoming.sealedKey) {
                    if (incoming.updatedAt > local->second.updatedAt) writes.push_back(incoming);
                } else {
                    result.conflictingGrants.push_back(incoming);
                }
            }
            m_dao.writeGrants(writes);
        }

        m_dao.writeHistories(snapshot.history);

        if (snapshot.membership) {
            const std::optional<Bytes> local = readMembership();
            // The header as applied above: a peer's records are checked against the account
            // authority this vault holds.
            const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
            const MembershipMerge merged =
                m_mergeMembership(local, *snapshot.membership, header ? header->authorityPublicKey : std::nullopt,
                                  nowMs.value_or(m_wallClock()));
            superseded = superseded || merged.superseded;
            result.membershipChanged = !local || *local != merged.merged;
            m_dao.writeSetting(kMembershipSetting, crypto::toBase64(merged.merged));
        }
        if (superseded) m_dao.writeSetting(kSupersededSetting, std::to_string(m_wallClock()));
    }, durability);
    // Kept up to date while the rows are at hand, once it was built at all.
    if (m_cachedAt >= 0) refresh(KnownRows{&inserts, &writes});
    return result;
}

}  // namespace ostrel
