/*
 * Keeps hashes and a root over the vault's sealed rows, and uses them to pick, read and batch the
 * rows a peer lacks. fullManifest(), sharedManifest() and syncRoot() first call refresh(), which
 * checks the database's change counter and brings m_full, m_rootTerms and m_root up to date
 * together through put() and drop(). An export runs planKeys(), completePlan() and then
 * readPlanned() or readPlannedInBatches(); the latter cuts its rows into bounded snapshots with a
 * Batcher. planKeys() and readPlannedInBatches() use no member state and can run on a worker,
 * while refresh() and completePlan() read through this object's own connection.
 */
#include "application/data/sync/device_sync.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "application/core/clock.h"
#include "application/data/repositories/vault_state_error.h"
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
    // The leading 0 or 1 keeps an absent value apart from an empty one: absent hashes one zero
    // byte, empty hashes a 1 followed by the eight bytes of length 0.
    RowHash& optional(const std::optional<Bytes>& value) {
        step(value ? 1 : 0);
        return value ? bytes(*value) : *this;
    }
    RowHash& integer(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        // Highest byte first by shifting, so the hash does not depend on the byte order of the
        // machine; two devices have to reach the same value for the same row.
        for (int shift = 56; shift >= 0; shift -= 8) step(static_cast<std::uint8_t>(bits >> shift));
        return *this;
    }
    std::int64_t value() const { return static_cast<std::int64_t>(m_hash); }

private:
    void step(std::uint8_t byte) { m_hash = (m_hash ^ byte) * fnv::kPrime; }
    std::uint64_t m_hash = fnv::kOffsetBasis;
};

// These keys are compared with a peer's, so both sides must build them alike: a grant of "c1" on
// "n7" is "g/c1/n7". The one-letter prefix and its slash are also what isNodeKey() tells tables
// apart by.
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

// The id is left out of these row hashes because it is already the manifest key the hash is stored
// under.
std::int64_t hashOf(const Identity& i) {
    return RowHash().bytes(i.publicKey).optional(i.pqPublicKey).optional(i.sealedPqSecret).value();
}
std::int64_t hashOf(const UnlockMethod& m) {
    // With the stamp in the hash, a method written again with the same payload but a new updatedAt
    // still counts as different.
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
    // The multiplication ties an id to its own hash. With a plain XOR, two nodes that swapped
    // payloads would leave the root unchanged, since (a^x)^(b^y) equals (a^y)^(b^x).
    return (static_cast<std::uint64_t>(fnv::ofText(id)) ^ static_cast<std::uint64_t>(hash)) * fnv::kPrime;
}
std::uint64_t grantRootTerm(const GrantRecord& g) {
    // Sealed bytes and version are covered by hashOf() but not here, so the root answers a coarser
    // question than the manifest does.
    const std::string text =
        g.credentialId + " " + g.nodeId + " " + std::string(crypto::nameOf(g.kind)) + " " + std::to_string(g.updatedAt);
    return static_cast<std::uint64_t>(fnv::ofText(text));
}

// Above this many changed rows of one table, the manifest reads the whole table once.
constexpr std::size_t kRowsReadOneByOne = 256;

bool isNodeKey(const std::string& key) {
    // A slash in second place marks another table's key; whatever else comes, an empty or
    // one-character key included, is taken for a node id. This holds only while no node id has a
    // slash there.
    return !(key.size() >= 2 && key[1] == '/');
}

}  // namespace

DeviceSync::MembershipMerge DeviceSync::keepFirstMembership(const std::optional<Bytes>& local,
                                                            const Bytes& incoming, const std::optional<Bytes>&,
                                                            std::int64_t) {
    // The incoming document is checked even when the local one is kept, so a value that is not an
    // object is refused in both cases.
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
    // An empty setting means the same as none. The method named here is left out of the manifest
    // by rebuildSmallTables(), so it is never offered to a peer.
    if (!id || id->empty()) return {};
    return {*id};
}

std::optional<Bytes> DeviceSync::readMembership() {
    const std::optional<std::string> text = m_dao.readSetting(kMembershipSetting);
    if (!text || text->empty()) return std::nullopt;
    // The setting holds base64 text. The manifest hashes that text as stored, while a snapshot
    // carries the decoded bytes.
    return crypto::fromBase64(*text);
}

SyncManifest DeviceSync::manifest() {
    return SyncManifest::of(m_dao.readAllNodes());
}

SyncManifest& DeviceSync::full() {
    // A count above one means a worker still holds the manifest from sharedManifest(). It keeps
    // the old object and the change goes into a copy, so every row change has to go through full()
    // and not through m_full directly.
    if (m_full.use_count() > 1) m_full = std::make_shared<SyncManifest>(*m_full);
    return *m_full;
}

// Sets a key's hash and swaps its share of the root. XOR takes the old term out and the new one
// in: with a root of 5 made by this key alone, a new term 3 gives 5 ^ (5 ^ 3) = 3. A new key
// starts from term 0, and a rootTerm of 0 keeps a row out of the root.
void DeviceSync::put(const std::string& key, std::int64_t hash, std::uint64_t rootTerm) {
    full().set(key, hash);
    std::uint64_t& term = m_rootTerms[key];
    m_root ^= term ^ rootTerm;
    term = rootTerm;
}

void DeviceSync::drop(const std::string& key) {
    full().erase(key);
    // XOR with the same term a second time removes it. A key that was never put has no term, and
    // the root stays as it is.
    if (const auto at = m_rootTerms.find(key); at != m_rootTerms.end()) {
        m_root ^= at->second;
        m_rootTerms.erase(at);
    }
}

// Replaces the entries of the authority key, membership, identities and methods as one group,
// since refresh() only learns that one of these tables changed and not which row. Dropping the old
// keys first is what makes deleted rows disappear from the manifest.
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
    // Identities and methods pass a root term of 0: a difference in them alone shows in the
    // manifest but not in syncRoot().
    for (const Identity& i : m_dao.readIdentities()) small(identityKey(i.id), hashOf(i), 0);
    const std::vector<std::string> local = deviceLocalMethodIds();
    for (const UnlockMethod& m : m_dao.readMethods()) {
        if (std::find(local.begin(), local.end(), m.id) == local.end()) small(methodKey(m.id), hashOf(m), 0);
    }
}

void DeviceSync::rebuild() {
    // A new object rather than a cleared one, so a worker holding the old manifest keeps it
    // intact. The root, its terms and the small keys are reset with it, because put() works out
    // each change from the term it finds.
    m_full = std::make_shared<SyncManifest>();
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
    refresh(KnownRows{});
}

// Brings the manifest up to date with the rows logged since the last call. Each logged row is
// either put again with its present hash or, when it can no longer be found, dropped. Rows in
// `known` are hashed as given and not looked up, so the caller must pass them exactly as they now
// stand in the database.
void DeviceSync::refresh(const KnownRows& known) {
    if (m_database.changeCount() == m_cachedAt) return;
    const std::vector<RowChangeLog::Change> changes = m_changes.drain();
    // m_cachedAt starts at -1, meaning nothing was built yet. The log is drained before this full
    // read, so changes the read already covers are not replayed on the next call.
    if (m_cachedAt < 0) {
        rebuild();
        m_cachedAt = m_database.changeCount();
        return;
    }
    bool small = false;
    std::vector<std::string> nodeIds;
    std::vector<const RowChangeLog::Change*> grantChanges, historyChanges;
    for (const RowChangeLog::Change& change : changes) {
        switch (change.table) {
        case RowChangeLog::Table::node:
            nodeIds.push_back(change.first);
            break;
        case RowChangeLog::Table::grant:
            grantChanges.push_back(&change);
            break;
        case RowChangeLog::Table::history:
            historyChanges.push_back(&change);
            break;
        case RowChangeLog::Table::deletion:
            // Deletion records travel beside the rows a peer still lists, not in manifests.
            break;
        case RowChangeLog::Table::other:
            small = true;
            break;
        }
    }
    // The changed grants are read by key, a few statements per credential: each one alone
    // (ten thousand single reads held the loop for a second), or the whole table (a batch
    // of a peer's vault reread every grant written before it, a tenth of a second a batch).
    // The rows just written are taken as they were written; only the others are read.
    std::unordered_set<std::string> grantsPresent;
    if (known.grants != nullptr && !grantChanges.empty()) {
        std::unordered_map<std::string, const GrantRecord*> written;
        // When a list names the same grant twice, the later entry replaces the earlier one here,
        // so the last one written has to come last.
        for (const GrantRecord& g : *known.grants) written[grantKey(g.credentialId, g.nodeId)] = &g;
        std::vector<const RowChangeLog::Change*> unknown;
        for (const RowChangeLog::Change* change : grantChanges) {
            std::string key = grantKey(change->first, change->second);
            const auto found = written.find(key);
            if (found == written.end()) {
                unknown.push_back(change);
            } else if (!grantsPresent.contains(key)) {
                put(key, hashOf(*found->second), grantRootTerm(*found->second));
                grantsPresent.insert(std::move(key));
            }
        }
        // Only the grants not in `known` go on to be read. Those hashed above must leave the list,
        // or they would be read a second time.
        grantChanges = std::move(unknown);
    }
    std::unordered_map<std::string, std::vector<std::string>> grantNodes;
    for (const RowChangeLog::Change* change : grantChanges) grantNodes[change->first].push_back(change->second);
    for (auto& [credentialId, nodeIds] : grantNodes) {
        // std::unique removes only neighbouring duplicates, hence the sort; a grant logged several
        // times is then asked for once.
        std::sort(nodeIds.begin(), nodeIds.end());
        nodeIds.erase(std::unique(nodeIds.begin(), nodeIds.end()), nodeIds.end());
        for (const GrantRecord& g : m_dao.readGrantsOn(credentialId, nodeIds)) {
            std::string key = grantKey(g.credentialId, g.nodeId);
            put(key, hashOf(g), grantRootTerm(g));
            grantsPresent.insert(std::move(key));
        }
    }
    for (const RowChangeLog::Change* change : grantChanges) {
        const std::string key = grantKey(change->first, change->second);
        // A logged grant that the read did not return is gone from the table. If c1/n1 and c1/n2
        // were logged and only n1 came back, n2 is dropped.
        if (!grantsPresent.contains(key)) drop(key);
    }
    // With 256 changed rows or fewer each is looked up alone; from 257 on, one pass over the table
    // fills a map. Both ways end in the same put or drop, and a row logged twice does no harm
    // because put() replaces its own earlier entry.
    if (historyChanges.size() > kRowsReadOneByOne) {
        std::unordered_map<std::string, std::int64_t> hashes;
        for (const HistoryRecord& h : m_dao.readAllHistory()) hashes.emplace(h.id, fnv::ofBytes(h.sealed));
        for (const RowChangeLog::Change* change : historyChanges) {
            const std::string key = historyKey(change->first);
            if (const auto h = hashes.find(change->first); h != hashes.end()) put(key, h->second, 0);
            else drop(key);
        }
    } else {
        for (const RowChangeLog::Change* change : historyChanges) {
            const std::string key = historyKey(change->first);
            if (const auto h = m_dao.readHistory(change->first)) put(key, fnv::ofBytes(h->sealed), 0);
            else drop(key);
        }
    }
    std::unordered_set<std::string> present;
    if (known.nodes != nullptr && !nodeIds.empty()) {
        // The map's keys are views into the ids of known.nodes, so that vector must stay unchanged
        // while the map is in use.
        std::unordered_map<std::string_view, const NodeRecord*> written;
        for (const NodeRecord& n : *known.nodes) written[n.id] = &n;
        std::vector<std::string> unknown;
        for (std::string& id : nodeIds) {
            const auto found = written.find(id);
            if (found == written.end()) {
                // The id may be moved away only here, after the lookup; nodeIds is replaced by
                // `unknown` below, so its emptied strings are not read again.
                unknown.push_back(std::move(id));
            } else if (present.insert(id).second) {
                const std::int64_t hash = fnv::ofBytes(found->second->sealed);
                put(id, hash, nodeRootTerm(id, hash));
            }
        }
        nodeIds = std::move(unknown);
    }
    for (const NodeRecord& n : m_dao.readNodes(nodeIds)) {
        const std::int64_t hash = fnv::ofBytes(n.sealed);
        put(n.id, hash, nodeRootTerm(n.id, hash));
        present.insert(n.id);
    }
    for (const std::string& id : nodeIds) {
        // As with the grants, an id that was logged but not read back belongs to a deleted node.
        if (!present.contains(id)) drop(id);
    }
    if (small) rebuildSmallTables();
    // The counter is taken after the work and not at the start, so that anything draining the log
    // adds to it is not mistaken for a new write.
    m_cachedAt = m_database.changeCount();
}

const SyncManifest& DeviceSync::fullManifest() {
    refresh();
    // The reference lasts only until a later refresh, which may put another object into m_full.
    // Code that keeps the manifest longer needs sharedManifest().
    return *m_full;
}

std::shared_ptr<const SyncManifest> DeviceSync::sharedManifest() {
    refresh();
    // The copy of the pointer raises the use count, which is the sign full() goes by to leave this
    // object alone from now on.
    return m_full;
}

std::int64_t DeviceSync::syncRoot() {
    refresh();
    return static_cast<std::int64_t>(m_root);
}

VaultSnapshot DeviceSync::exportDiff(const SyncManifest& peer, const SyncManifest::CellSet& cells,
                                     bool headerOnlyWhenChanged) {
    return readPlanned(planDiff(peer, cells, headerOnlyWhenChanged));
}

DeviceSync::PlannedDiff DeviceSync::planDiff(const SyncManifest& peer, const SyncManifest::CellSet& cells,
                                             bool headerOnlyWhenChanged) {
    // Checked before the manifests are compared, so a device without a vault fails at once.
    // completePlan() checks again for callers that come through planOf().
    if (!m_dao.readHeader()) throw VaultStateError(kNoVaultMessage);
    return planOf(outgoingKeys(fullManifest(), peer, cells), peer, headerOnlyWhenChanged);
}

std::vector<std::string> DeviceSync::outgoingKeys(const SyncManifest& own, const SyncManifest& peer,
                                                  const SyncManifest::CellSet& cells) {
    return own.outgoingTo(peer, cells);
}

std::size_t DeviceSync::membershipCell() { return SyncManifest::cellOf(kMembershipKey); }

DeviceSync::PlannedDiff DeviceSync::planOf(const std::vector<std::string>& keys, const SyncManifest& peer,
                                           bool headerOnlyWhenChanged) {
    PlannedDiff plan = planKeys(keys);
    completePlan(plan, peer, headerOnlyWhenChanged);
    return plan;
}

// Sorts keys into bare node ids and the rest, and notes which tables have rows to read. The keys
// "n7", "g/c1/n7" and "s/membership" give one node id, two wanted keys and anyGrant set.
// Membership and the authority key need no flag because completePlan() looks for them by name.
DeviceSync::PlannedDiff DeviceSync::planKeys(std::vector<std::string> keys) {
    PlannedDiff plan;
    // Counted before the loop, which moves the strings out of `keys`.
    const auto nodes = static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(), isNodeKey));
    plan.nodeIds.reserve(nodes);
    plan.wanted.reserve(keys.size() - nodes);
    for (std::string& key : keys) {
        if (isNodeKey(key)) {
            plan.nodeIds.push_back(std::move(key));
            continue;
        }
        // key[0] exists here, as isNodeKey() already took the keys shorter than two characters.
        // The flag is set before the key is moved into the set.
        if (key[0] == 'g') plan.anyGrant = true;
        else if (key[0] == 'i') plan.anyIdentity = true;
        else if (key[0] == 'u') plan.anyMethod = true;
        else if (key[0] == 'h') plan.anyHistory = true;
        plan.wanted.insert(std::move(key));
    }
    return plan;
}

// Fills in what is small enough to read at once, leaving grants, nodes and history to the read
// step. A table is read only if its flag is set, and then whole, keeping the rows whose key is
// wanted.
void DeviceSync::completePlan(PlannedDiff& plan, const SyncManifest& peer, bool headerOnlyWhenChanged) {
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    if (!header) throw VaultStateError(kNoVaultMessage);
    const std::unordered_set<std::string>& wanted = plan.wanted;
    VaultSnapshot& s = plan.snapshot;
    s.header = *header;
    if (plan.anyIdentity) {
        for (Identity& i : m_dao.readIdentities()) {
            if (wanted.contains(identityKey(i.id))) s.identities.push_back(std::move(i));
        }
    }
    if (plan.anyMethod) {
        for (UnlockMethod& m : m_dao.readMethods()) {
            if (wanted.contains(methodKey(m.id))) s.methods.push_back(std::move(m));
        }
    }
    // The records of rows the peer still lists: only there does a record change anything.
    if (peer.size() > 0) {
        for (DeletionRecord& d : m_deletions.readAll()) {
            if (peer.find(deletedRowKey(d)) != nullptr) s.deleted.push_back(std::move(d));
        }
    }
    if (wanted.contains(kMembershipKey)) s.membership = readMembership();
    // The header only changes by gaining the authority key, which the manifest covers.
    s.withHeader = !headerOnlyWhenChanged || wanted.contains(kAuthorityKey);
}

// Reads the large tables for a plan on this object's own connection. Grants and history are read
// whole and filtered by key, so a row deleted since the plan was made is simply left out.
VaultSnapshot DeviceSync::readPlanned(PlannedDiff plan) {
    VaultSnapshot s = std::move(plan.snapshot);
    s.nodes = m_dao.readNodes(plan.nodeIds);
    if (plan.anyGrant) {
        for (GrantRecord& g : m_dao.readAllGrants()) {
            if (plan.wanted.contains(grantKey(g.credentialId, g.nodeId))) s.grants.push_back(std::move(g));
        }
    }
    if (plan.anyHistory) {
        for (HistoryRecord& h : m_dao.readAllHistory()) {
            if (plan.wanted.contains(historyKey(h.id))) s.history.push_back(std::move(h));
        }
    }
    return s;
}

// Does the work of readPlanned() through the given connection alone, so it shares nothing with the
// thread that owns DeviceSync. Rows go out as grants, then nodes, then history, the order
// batches() keeps as well, and `batch` runs on the calling thread.
void DeviceSync::readPlannedInBatches(PlannedDiff plan, SQLite::Database& connection, std::size_t maxBytes,
                                      const std::function<void(VaultSnapshot)>& batch, std::size_t firstBytes) {
    Batcher batcher(std::move(plan.snapshot), maxBytes, firstBytes);
    // The row's type picks the Batcher overload. A batch comes back only when this row did not
    // fit, and it is handed on before the next row is read.
    const auto add = [&](auto row) {
        if (std::optional<VaultSnapshot> full = batcher.add(std::move(row))) batch(std::move(*full));
    };
    // Grants and history as the statement steps: the first batch leaves once its own rows
    // are read; reading a whole vault's grants first held it back by a few tens of
    // milliseconds.
    if (plan.anyGrant) {
        VaultDao::visitAllGrantsOn(connection, [&](GrantRecord g) {
            if (plan.wanted.contains(grantKey(g.credentialId, g.nodeId))) add(std::move(g));
        });
    }
    // The nodes a slice at a time: the batches they fill leave while the next are read.
    constexpr std::size_t kNodesReadTogether = 1000;
    // 2500 ids are read as 1000, 1000 and 500; the minimum below cuts the last slice to what is
    // left.
    for (std::size_t at = 0; at < plan.nodeIds.size(); at += kNodesReadTogether) {
        const auto from = plan.nodeIds.begin() + static_cast<std::ptrdiff_t>(at);
        const std::vector<std::string> slice(from, from + static_cast<std::ptrdiff_t>(std::min(
                                                              kNodesReadTogether, plan.nodeIds.size() - at)));
        for (NodeRecord& n : VaultDao::readNodesOn(connection, slice)) add(std::move(n));
    }
    if (plan.anyHistory) {
        VaultDao::visitAllHistoryOn(connection, [&](HistoryRecord h) {
            if (plan.wanted.contains(historyKey(h.id))) add(std::move(h));
        });
    }
    // The last batch goes out even when no row was added, so the receiver gets at least one, and
    // it is the one without "more".
    batch(batcher.finish());
}

std::shared_ptr<ReadConnection> DeviceSync::reader() {
    // The flag is set before the attempt, so a database that cannot give a reader is asked once
    // and later calls return null straight away.
    if (!std::exchange(m_readerTried, true)) {
        try {
            m_reader = m_database.openReader();
        } catch (const std::logic_error&) {
            // In memory: there is nothing to read beside the connection.
        }
    }
    return m_reader;
}

DeviceSync::~DeviceSync() {
    // A read under way on a worker ends first; any later one fails rather than reading a
    // vault this device no longer has open.
    if (m_reader) m_reader->close();
}

VaultSnapshot DeviceSync::exportAll() {
    const std::optional<crypto::VaultHeader> header = m_dao.readHeader();
    if (!header) throw VaultStateError(kNoVaultMessage);
    crypto::SecureBytes secret = m_hardwareSecret.obtain();
    if (secret.destroyed()) throw crypto::KeyDestroyedError();
    // An empty peer manifest makes each row in ours outgoing. It also makes completePlan() skip
    // the deletion records, which is why they are set separately below.
    VaultSnapshot s = exportDiff(SyncManifest{});
    // The whole log: the new device must refuse what was deleted before it joined.
    s.deleted = m_deletions.readAll();
    // The snapshot gets a copy of its own, so the one obtained here can be destroyed at once.
    s.secret = crypto::SecureBytes::copyOf(secret.bytes());
    secret.destroy();
    return s;
}

std::vector<VaultSnapshot> DeviceSync::batches(VaultSnapshot whole, std::size_t maxBytes, std::size_t firstBytes) {
    std::vector<VaultSnapshot> out;
    // The rows are taken out before the rest goes to the Batcher, whose constructor keeps only the
    // header, secret, membership, identities, methods and deletion records.
    std::vector<GrantRecord> grants = std::move(whole.grants);
    std::vector<NodeRecord> nodes = std::move(whole.nodes);
    std::vector<HistoryRecord> history = std::move(whole.history);
    Batcher batcher(std::move(whole), maxBytes, firstBytes);
    const auto add = [&](auto& row) {
        if (std::optional<VaultSnapshot> full = batcher.add(std::move(row))) out.push_back(std::move(*full));
    };
    for (GrantRecord& g : grants) add(g);
    for (NodeRecord& n : nodes) add(n);
    for (HistoryRecord& h : history) add(h);
    out.push_back(batcher.finish());
    return out;
}

// Starts the first batch with what only it carries. A firstBytes of 0 means no smaller start, and
// one above maxBytes is cut to it. With 16000 and 100000, the limits run 16000, 32000, 64000,
// 100000.
DeviceSync::Batcher::Batcher(VaultSnapshot head, std::size_t maxBytes, std::size_t firstBytes)
    : m_header(head.header),
      m_withHeader(head.withHeader),
      m_maxBytes(maxBytes),
      m_limit(firstBytes > 0 ? std::min(firstBytes, maxBytes) : maxBytes) {
    m_current = fresh();
    m_current.secret = std::move(head.secret);
    m_current.membership = std::move(head.membership);
    m_current.identities = std::move(head.identities);
    m_current.methods = std::move(head.methods);
    m_current.deleted = std::move(head.deleted);
    // The first batch's bytes hold the device secret: measured, then wiped.
    Bytes first = m_current.toBytes();
    // The size starts from the encoded head, so the first batch has less room for rows when it
    // carries many identities or deletion records.
    m_size = first.size();
    crypto::wipe(first);
}

// Each batch repeats the header and the flag that says whether it is sent; the secret and the
// other head fields stay with the first.
VaultSnapshot DeviceSync::Batcher::fresh() const {
    VaultSnapshot next;
    next.header = m_header;
    next.withHeader = m_withHeader;
    return next;
}

// Makes room for a row of `more` bytes, closing the current batch if it would pass the limit. With
// a limit of 64000, a size of 60000 and a row of 5000, the batch is closed and the row counts
// towards the next one.
std::optional<VaultSnapshot> DeviceSync::Batcher::room(std::size_t more) {
    std::optional<VaultSnapshot> full;
    // The 1024-byte floor keeps a nearly empty batch open, so a single row larger than the limit
    // still goes in instead of closing one empty batch after another.
    if (m_size + more > m_limit && m_size > 1024) {
        m_current.more = true;
        full = std::exchange(m_current, fresh());
        m_limit = std::min(m_limit * 2, m_maxBytes);
        // Only the empty new batch is encoded to learn its size; rows are then added up by their
        // encoded size, which avoids encoding the whole batch for each row.
        m_size = m_current.toBytes().size();
    }
    m_size += more;
    return full;
}

std::optional<VaultSnapshot> DeviceSync::Batcher::add(GrantRecord row) {
    // room() has to come before the push: it may swap m_current, and the row belongs to the batch
    // whose size it was counted in.
    std::optional<VaultSnapshot> full = room(VaultSnapshot::encodedSize(row));
    m_current.grants.push_back(std::move(row));
    return full;
}

std::optional<VaultSnapshot> DeviceSync::Batcher::add(NodeRecord row) {
    std::optional<VaultSnapshot> full = room(VaultSnapshot::encodedSize(row));
    m_current.nodes.push_back(std::move(row));
    return full;
}

std::optional<VaultSnapshot> DeviceSync::Batcher::add(HistoryRecord row) {
    // The size is shared by the three row types, so one batch can end with nodes and go on with
    // history without a new one being started.
    std::optional<VaultSnapshot> full = room(VaultSnapshot::encodedSize(row));
    m_current.history.push_back(std::move(row));
    return full;
}

}  // namespace ostrel
