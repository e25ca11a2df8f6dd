#include "application/data/sync/device_sync.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "application/core/clock.h"
#include "application/data/repositories/account_node_ids.h"
#include "application/data/repositories/kept_methods.h"
#include "application/data/repositories/vault_state_error.h"
#include "application/data/sync/sync_refused.h"
#include "crypto/common/base64.h"
#include "crypto/common/json_reader.h"
#include "crypto/common/wipe.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

using crypto::GrantRecord;
using crypto::Identity;
using crypto::NodeRecord;
using crypto::UnlockMethod;

// FNV-1a 64 over several values, each preceded by its length so that no two sequences
// of values hash alike by shifting bytes between them.
class RowHash {
public:
    RowHash& bytes(ByteView value) {
        integer(static_cast<std::int64_t>(value.size()));
        for (std::uint8_t byte : value) step(byte);
        return *this;
    }
    RowHash& text(std::string_view value) {
        return bytes(ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }
    RowHash& optional(const std::optional<Bytes>& value) {
        step(value ? 1 : 0);
        return value ? bytes(*value) : *this;
    }
    RowHash& integer(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int shift = 56; shift >= 0; shift -= 8) step(static_cast<std::uint8_t>(bits >> shift));
        return *this;
    }
    std::int64_t value() const { return static_cast<std::int64_t>(m_hash); }

private:
    void step(std::uint8_t byte) { m_hash = (m_hash ^ byte) * fnv::kPrime; }
    std::uint64_t m_hash = fnv::kOffsetBasis;
};

std::string identityKey(const std::string& id) { return "i/" + id; }
std::string methodKey(const std::string& id) { return "u/" + id; }
std::string grantKey(const std::string& cid, const std::string& nid) { return "g/" + cid + "/" + nid; }
std::string historyKey(const std::string& id) { return "h/" + id; }
// The manifest key of the row a deletion record names.
std::string deletedRowKey(const DeletionRecord& d) {
    if (d.kind == DeletionRecord::kIdentity) return identityKey(d.id);
    if (d.kind == DeletionRecord::kMethod) return methodKey(d.id);
    return d.id;
}
constexpr const char* kMembershipKey = "s/membership";
constexpr const char* kAuthorityKey = "v/auth";

std::int64_t hashOf(const Identity& i) {
    return RowHash().bytes(i.publicKey).optional(i.pqPublicKey).optional(i.sealedPqSecret).value();
}
std::int64_t hashOf(const UnlockMethod& m) {
    return RowHash().text(m.identityId).bytes(m.wrappedPayload).integer(m.updatedAt).value();
}
std::int64_t hashOf(const GrantRecord& g) {
    return RowHash()
        .text(crypto::nameOf(g.kind))
        .bytes(g.sealedMeta)
        .optional(g.sealedKey)
        .integer(g.updatedAt)
        .integer(g.version)
        .value();
}

// What each row adds to the root: a node its manifest term, a grant its holder, node,
// kind and stamp.
std::uint64_t nodeRootTerm(const std::string& id, std::int64_t hash) {
    return (static_cast<std::uint64_t>(fnv::ofText(id)) ^ static_cast<std::uint64_t>(hash)) * fnv::kPrime;
}
std::uint64_t grantRootTerm(const GrantRecord& g) {
    const std::string text =
        g.credentialId + " " + g.nodeId + " " + std::string(crypto::nameOf(g.kind)) + " " + std::to_string(g.updatedAt);
    return static_cast<std::uint64_t>(fnv::ofText(text));
}

bool isNodeKey(const std::string& key) {
    return !(key.size() >= 2 && key[1] == '/');
}

std::string grantIndex(const GrantRecord& g) {
    std::string key = g.credentialId;
    key.push_back('\0');
    key += g.nodeId;
    return key;
}

}  // namespace

DeviceSync::MembershipMerge DeviceSync::keepFirstMembership(const std::optional<Bytes>& local,
                                                            const Bytes& incoming) {
    const auto json = crypto::parseJson<nlohmann::json>(ByteView(incoming));
    if (!json.is_object()) throw crypto::MalformedRecordError("membership is not an object");
    return MembershipMerge{.merged = local ? *local : incoming, .superseded = false};
}

DeviceSync::DeviceSync(OstrelDatabase& database, VaultDao dao, crypto::HardwareSecretSource& hardwareSecret,
                       MembershipMerger mergeMembership, WallClock wallClock)
    : m_database(database),
      m_dao(std::move(dao)),
      m_hardwareSecret(hardwareSecret),
      m_mergeMembership(std::move(mergeMembership)),
      m_wallClock(wallClock ? std::move(wallClock) : wallClockOf(systemClock())),
      m_deletions(database),
      m_changes(database) {}

std::vector<std::string> DeviceSync::deviceLocalMethodIds() {
    const std::optional<std::string> id = m_dao.readSetting(kBiometricSetting);
    if (!id || id->empty()) return {};
    return {*id};
}

std::optional<Bytes> DeviceSync::readMembership() {
    const std::optional<std::string> text = m_dao.readSetting(kMembershipSetting);
    if (!text || text->empty()) return std::nullopt;
    return crypto::fromBase64(*text);
}

SyncManifest DeviceSync::manifest() {
    return SyncManifest::of(m_dao.readAllNodes());
}

void DeviceSync::put(const std::string& key, std::int64_t hash, std::uint64_t rootTerm) {
    m_full.set(key, hash);
    std::uint64_t& term = m_rootTerms[key];
    m_root ^= term ^ rootTerm;
    term = rootTerm;
}

void DeviceSync::drop(const std::string& key) {
    m_full.erase(key);
    if (const auto at = m_rootTerms.find(key); at != m_rootTerms.end()) {
        m_root ^= at->second;
        m_rootTerms.erase(at);
    }
}

void DeviceSync::rebuildSmallTables() {
    for (const std::string& key : m_smallKeys) drop(key);
    m_smallKeys.clear();
    const auto small = [&](const std::string& key, std::int64_t hash, std::uint64_t rootTerm) {
        put(key, hash, rootTerm);
        m_smallKeys.push_back(key);
    };
    if (const auto header = m_dao.readHeader(); header && header->authorityPublicKey) {
        const std::int64_t hash = fnv::ofBytes(*header->authorityPublicKey);
        small(kAuthorityKey, hash, static_cast<std::uint64_t>(hash));
    }
    if (const auto text = m_dao.readSetting(kMembershipSetting); text && !text->empty()) {
        const std::int64_t hash = fnv::ofText(*text);
        small(kMembershipKey, hash, static_cast<std::uint64_t>(hash));
    }
    for (const Identity& i : m_dao.readIdentities()) small(identityKey(i.id), hashOf(i), 0);
    const std::vector<std::string> local = deviceLocalMethodIds();
    for (const UnlockMethod& m : m_dao.readMethods()) {
        if (std::find(local.begin(), local.end(), m.id) == local.end()) small(methodKey(m.id), hashOf(m), 0);
    }
}

void DeviceSync::rebuild() {
    m_full = SyncManifest();
    m_rootTerms.clear();
    m_smallKeys.clear();
    m_root = 0;
    for (const NodeRecord& n : m_dao.readAllNodes()) {
        const std::int64_t hash = fnv::ofBytes(n.sealed);
        put(n.id, hash, nodeRootTerm(n.id, hash));
    }
    for (const GrantRecord& g : m_dao.readAllGrants()) put(grantKey(g.credentialId, g.nodeId), hashOf(g), grantRootTerm(g));
    rebuildSmallTables();
    for (const HistoryRecord& h : m_dao.readAllHistory()) put(historyKey(h.id), fnv::ofBytes(h.sealed), 0);
}

void DeviceSync::refresh() {
    if (m_database.changeCount() == m_cachedAt) return;
    const std::vector<RowChangeLog::Change> changes = m_changes.drain();
    if (m_cachedAt < 0) {
        rebuild();
        m_cachedAt = m_database.changeCount();
        return;
    }
    bool small = false;
    std::vector<std::string> nodeIds;
    for (const RowChangeLog::Change& change : changes) {
        switch (change.table) {
        case RowChangeLog::Table::node:
            nodeIds.push_back(change.first);
            break;
        case RowChangeLog::Table::grant: {
            const std::string key = grantKey(change.first, change.second);
            if (const auto g = m_dao.readGrant(change.first, change.second)) put(key, hashOf(*g), grantRootTerm(*g));
            else drop(key);
            break;
        }
        case RowChangeLog::Table::history: {
            const std::string key = historyKey(change.first);
            if (const auto h = m_dao.readHistory(change.first)) put(key, fnv::ofBytes(h->sealed), 0);
            else drop(key);
            break;
        }
        case RowChangeLog::Table::deletion:
            // Deletion records travel beside the rows a peer still lists, not in manifests.
            break;
        case RowChangeLog::Table::other:
            small = true;
            break;
        }
    }
    std::unordered_set<std::string> present;
    for (const NodeRecord& n : m_dao.readNodes(nodeIds)) {
        const std::int64_t hash = fnv::ofBytes(n.sealed);
        put(n.id, hash, nodeRootTerm(n.id, hash));
        present.insert(n.id);
    }
    for (const std::string& id : nodeIds) {
        if (!present.contains(id)) drop(id);
    }
    if (small) rebuildSmallTables();
    m_cachedAt = m_database.changeCount();
}

const SyncManifest& DeviceSync::fullManifest() {
    refresh();
    return m_full;
}

std::int64_t DeviceSync::syncRoot() {
    refresh();
    return static_cast<std::int64_t>(m_root);
}

VaultSnapshot DeviceSync::exportDiff(const SyncManifest& peer, const SyncManifest::CellSet& cells) {
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    if (!header) throw VaultStateError(kNoVaultMessage);
    refresh();
    const std::vector<std::string> keys = m_full.restrictedTo(cells).outgoingTo(peer);
    std::unordered_set<std::string> wanted(keys.begin(), keys.end());
    std::vector<std::string> nodeIds;
    bool anyGrant = false, anyIdentity = false, anyMethod = false, anyHistory = false;
    for (const std::string& key : keys) {
        if (isNodeKey(key)) nodeIds.push_back(key);
        else if (key[0] == 'g') anyGrant = true;
        else if (key[0] == 'i') anyIdentity = true;
        else if (key[0] == 'u') anyMethod = true;
        else if (key[0] == 'h') anyHistory = true;
    }

    VaultSnapshot s;
    s.header = *header;
    s.nodes = m_dao.readNodes(nodeIds);
    if (anyIdentity) {
        for (Identity& i : m_dao.readIdentities()) {
            if (wanted.contains(identityKey(i.id))) s.identities.push_back(std::move(i));
        }
    }
    if (anyMethod) {
        for (UnlockMethod& m : m_dao.readMethods()) {
            if (wanted.contains(methodKey(m.id))) s.methods.push_back(std::move(m));
        }
    }
    if (anyGrant) {
        for (GrantRecord& g : m_dao.readAllGrants()) {
            if (wanted.contains(grantKey(g.credentialId, g.nodeId))) s.grants.push_back(std::move(g));
        }
    }
    if (anyHistory) {
        for (HistoryRecord& h : m_dao.readAllHistory()) {
            if (wanted.contains(historyKey(h.id))) s.history.push_back(std::move(h));
        }
    }
    // The records of rows the peer still lists: only there does a record change anything.
    if (peer.size() > 0) {
        for (DeletionRecord& d : m_deletions.readAll()) {
            if (peer.find(deletedRowKey(d)) != nullptr) s.deleted.push_back(std::move(d));
        }
    }
    if (wanted.contains(kMembershipKey)) s.membership = readMembership();
    return s;
}

VaultSnapshot DeviceSync::exportAll() {
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    if (!header) throw VaultStateError(kNoVaultMessage);
    crypto::SecureBytes secret = m_hardwareSecret.obtain();
    if (secret.destroyed()) throw crypto::KeyDestroyedError();
    VaultSnapshot s = exportDiff(SyncManifest{});
    // The whole log: the new device must refuse what was deleted before it joined.
    s.deleted = m_deletions.readAll();
    s.secret = crypto::SecureBytes::copyOf(secret.bytes());
    secret.destroy();
    return s;
}

std::vector<VaultSnapshot> DeviceSync::batches(VaultSnapshot whole, std::size_t maxBytes) {
    std::vector<VaultSnapshot> out;
    const auto fresh = [&] {
        VaultSnapshot next;
        next.header = whole.header;
        return next;
    };
    VaultSnapshot current = fresh();
    current.secret = std::move(whole.secret);
    current.membership = std::move(whole.membership);
    current.identities = std::move(whole.identities);
    current.methods = std::move(whole.methods);
    current.deleted = std::move(whole.deleted);
    // The first batch's bytes hold the device secret: measured, then wiped.
    Bytes first = current.toBytes();
    std::size_t size = first.size();
    crypto::wipe(first);
    const auto room = [&](std::size_t more) {
        if (size + more > maxBytes && size > 1024) {
            current.more = true;
            out.push_back(std::move(current));
            current = fresh();
            size = current.toBytes().size();
        }
        size += more;
    };
    for (GrantRecord& g : whole.grants) {
        room(VaultSnapshot::encodedSize(g));
        current.grants.push_back(std::move(g));
    }
    for (NodeRecord& n : whole.nodes) {
        room(VaultSnapshot::encodedSize(n));
        current.nodes.push_back(std::move(n));
    }
    for (HistoryRecord& h : whole.history) {
        room(VaultSnapshot::encodedSize(h));
        current.history.push_back(std::move(h));
    }
    out.push_back(std::move(current));
    return out;
}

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
    const std::vector<GrantRecord> grants = m_dao.readGrantsOn(std::string(account_node_ids::kAuthority));
    if (grants.empty()) return std::nullopt;
    return grants.front().credentialId;
}

void DeviceSync::applyDeletions(const std::vector<DeletionRecord>& records, Mode mode) {
    if (records.empty()) return;
    const std::optional<std::string> master = masterIdentityId();
    KeptMethods kept(m_dao);
    std::unordered_map<std::string, UnlockMethod> methods;
    for (UnlockMethod& m : m_dao.readMethods()) methods.emplace(m.id, std::move(m));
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

SyncApplyResult DeviceSync::apply(const VaultSnapshot& snapshot, Mode mode) {
    if (snapshot.secret) {
        if (mode != Mode::pairing) throw SyncRefused("only pairing hands over a device secret");
        m_hardwareSecret.import(*snapshot.secret);
    }
    SyncApplyResult result;
    m_database.transaction([&] {
        applyHeader(snapshot.header, mode);

        // Deletions first: what a peer deleted goes here too and is never written again.
        applyDeletions(snapshot.deleted, mode);
        const DeletionLog::Index deleted = m_deletions.index();

        std::unordered_map<std::string, Identity> identities;
        for (Identity& i : m_dao.readIdentities()) identities.emplace(i.id, std::move(i));
        for (const Identity& incoming : snapshot.identities) {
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
        std::unordered_map<std::string, UnlockMethod> methods;
        for (UnlockMethod& m : m_dao.readMethods()) methods.emplace(m.id, std::move(m));
        KeptMethods kept(m_dao);
        for (const UnlockMethod& incoming : snapshot.methods) {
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
        for (const NodeRecord& n : snapshot.nodes) ids.push_back(n.id);
        std::unordered_map<std::string, NodeRecord> nodes;
        for (NodeRecord& n : m_dao.readNodes(ids)) nodes.emplace(n.id, std::move(n));
        std::vector<NodeRecord> inserts;
        for (const NodeRecord& incoming : snapshot.nodes) {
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
            std::unordered_map<std::string, GrantRecord> grants;
            for (GrantRecord& g : m_dao.readAllGrants()) grants.emplace(grantIndex(g), std::move(g));
            for (const GrantRecord& incoming : snapshot.grants) {
                if (deleted.identities.contains(incoming.credentialId) || deleted.nodes.contains(incoming.nodeId) ||
                    !identities.contains(incoming.credentialId)) {
                    continue;
                }
                const auto local = grants.find(grantIndex(incoming));
                if (local == grants.end()) {
                    m_dao.writeGrant(incoming);
                } else if (local->second.kind == incoming.kind && local->second.sealedMeta == incoming.sealedMeta &&
                           local->second.sealedKey == incoming.sealedKey) {
                    if (incoming.updatedAt > local->second.updatedAt) m_dao.writeGrant(incoming);
                } else {
                    result.conflictingGrants.push_back(incoming);
                }
            }
        }

        for (const HistoryRecord& h : snapshot.history) m_dao.writeHistory(h);

        if (snapshot.membership) {
            const std::optional<Bytes> local = readMembership();
            const MembershipMerge merged = m_mergeMembership(local, *snapshot.membership);
            superseded = superseded || merged.superseded;
            result.membershipChanged = !local || *local != merged.merged;
            m_dao.writeSetting(kMembershipSetting, crypto::toBase64(merged.merged));
        }
        if (superseded) m_dao.writeSetting(kSupersededSetting, std::to_string(m_wallClock()));
    });
    return result;
}

}  // namespace ostrel
