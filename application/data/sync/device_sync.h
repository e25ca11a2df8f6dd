#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/read_connection.h"
#include "application/data/database/vault_dao.h"
#include "application/data/merge/deletion_log.h"
#include "application/data/sync/row_change_log.h"
#include "application/data/sync/sync_manifest.h"
#include "application/data/sync/vault_snapshot.h"
#include "crypto/hardware/hardware_secret_source.h"

namespace ostrel {

struct SyncApplyResult {
    // Incoming node rows whose id exists here with other payload bytes; not written.
    std::vector<crypto::NodeRecord> conflictingNodes;
    // Incoming grants whose (credential, node) exists here with another kind, sealed meta
    // or sealed key; not written.
    std::vector<crypto::GrantRecord> conflictingGrants;
    // The account membership stored here changed (a device admitted or removed).
    bool membershipChanged = false;
};

// Turns the vault tables into snapshots and snapshots back into rows, on stored sealed
// rows only: it never opens a node or a grant.
//
// What a peer lacks is found through the full manifest: every row that sync carries,
// keyed by table ("i/" identity, "u/" unlock method, "g/" grant, "h/" history, "s/"
// settings, "v/" header; node ids bare) and hashed over its stored bytes. Deletion records
// are not in it: a diff carries the records of the rows the peer's manifest still lists. Manifest and root are built once and then kept up to date row by row from a log
// of the rows written since (see RowChangeLog), checked against the database's change
// counter, so asking again while nothing was written costs nothing and after a write
// costs what was written.
class DeviceSync {
public:
    static constexpr const char* kBiometricSetting = "unlock.biometric_credential_id";
    static constexpr const char* kMembershipSetting = "sync.membership";
    static constexpr const char* kSupersededSetting = "sync.credential_superseded";
    static constexpr const char* kNoVaultMessage = "no vault to export";
    // The most deletion records one diff of a peer's is looked at for. A diff carries one
    // record per row the receiver still lists, so a larger deletion comes over a few rounds.
    static constexpr std::size_t kMaxDeletionsPerDiff = 5'000;

    // Merges the stored membership (none when absent) with a peer's, checking what the
    // account authority signed against its key when the vault header has one and bounding
    // its dates by this device's wall clock (`now`, ms); returns the bytes to store and
    // whether a removal password was superseded. Throws for a malformed document.
    struct MembershipMerge {
        Bytes merged;
        bool superseded = false;
    };
    using MembershipMerger = std::function<MembershipMerge(const std::optional<Bytes>& local, const Bytes& incoming,
                                                           const std::optional<Bytes>& authorityKey, std::int64_t now)>;
    using WallClock = std::function<std::int64_t()>;

    // Until the account membership has its own merge, a peer's document must be a JSON
    // object; the first one stored stays.
    static MembershipMerge keepFirstMembership(const std::optional<Bytes>& local, const Bytes& incoming,
                                               const std::optional<Bytes>& authorityKey = std::nullopt,
                                               std::int64_t now = 0);

    // The database must outlive this (its row log is dropped from the connection here).
    DeviceSync(OstrelDatabase& database, VaultDao dao, crypto::HardwareSecretSource& hardwareSecret,
               MembershipMerger mergeMembership = keepFirstMembership, WallClock wallClock = {});
    ~DeviceSync();
    DeviceSync(const DeviceSync&) = delete;
    DeviceSync& operator=(const DeviceSync&) = delete;

    // Node ids -> payload hash, in table order.
    SyncManifest manifest();
    // Every synced row, as above.
    const SyncManifest& fullManifest();
    // The same, as it stands now, for a worker: this device's later writes leave it as it is.
    std::shared_ptr<const SyncManifest> sharedManifest();
    // The root two devices compare: the nodes' manifest root, each grant's holder, node,
    // kind and stamp, the authority key, the stored membership text.
    std::int64_t syncRoot();

    // The rows the peer lacks or holds otherwise, among the given cells (all by
    // default): the header always, no secret. A peer manifest with node ids only (no other
    // keys) receives every identity, method, grant and history row; deletion records go
    // for the rows the peer lists.
    // VaultStateError "no vault to export" without a vault. `headerOnlyWhenChanged`: the
    // header is left out unless the peer's differs (a peer that reads such diffs).
    VaultSnapshot exportDiff(const SyncManifest& peer,
                             const SyncManifest::CellSet& cells = SyncManifest::CellSet().set(),
                             bool headerOnlyWhenChanged = false);
    // exportDiff in two steps, so that a whole vault's rows can be read off the loop: which
    // rows go is decided here, with the small tables, the deletion records and the
    // membership read; the grant, node and history rows are read by readPlanned.
    struct PlannedDiff {
        // Everything but the grant, node and history rows.
        VaultSnapshot snapshot;
        std::vector<std::string> nodeIds;
        // The manifest keys of the other rows that go.
        std::unordered_set<std::string> wanted;
        bool anyGrant = false;
        bool anyHistory = false;
        bool anyIdentity = false;
        bool anyMethod = false;
        // How many rows are left to read, about (the small tables' count too).
        std::size_t rows() const { return nodeIds.size() + wanted.size(); }
    };
    PlannedDiff planDiff(const SyncManifest& peer,
                         const SyncManifest::CellSet& cells = SyncManifest::CellSet().set(),
                         bool headerOnlyWhenChanged = false);
    // planDiff in two steps, so that a whole vault's comparison runs off the loop: the keys
    // of the rows that go, from manifests held apart (any thread), then the plan of them.
    static std::vector<std::string> outgoingKeys(const SyncManifest& own, const SyncManifest& peer,
                                                 const SyncManifest::CellSet& cells);
    // The manifest cell of the membership, which is merged rather than copied: what a merge
    // here refuses of a peer's leaves this device's copy as it was.
    static std::size_t membershipCell();
    PlannedDiff planOf(const std::vector<std::string>& keys, const SyncManifest& peer, bool headerOnlyWhenChanged);
    // planOf in two steps: the rows that go, sorted by table, from those keys (any thread),
    // then the small tables, deletion records and membership they name, read here.
    static PlannedDiff planKeys(std::vector<std::string> keys);
    void completePlan(PlannedDiff& plan, const SyncManifest& peer, bool headerOnlyWhenChanged);
    VaultSnapshot readPlanned(PlannedDiff plan);
    // The planned rows read over that connection to the vault's database (a reader's, on
    // the thread that holds it) and handed on in batches as batches() makes them, each as
    // soon as its rows are read.
    static void readPlannedInBatches(PlannedDiff plan, SQLite::Database& connection, std::size_t maxBytes,
                                     const std::function<void(VaultSnapshot)>& batch, std::size_t firstBytes = 0);
    // A connection that reads beside this one, for readPlanned off the loop; none where the
    // database is no file (in memory).
    std::shared_ptr<ReadConnection> reader();
    // The whole vault with this device's hardware secret, for a newly added device.
    VaultSnapshot exportAll();
    // Splits a snapshot into batches whose bytes stay below maxBytes: the first carries
    // the header, secret, membership, identities, methods and deletion records; rows follow
    // in order; every batch but the last says "more". With firstBytes (below maxBytes) the
    // first batch stays below that instead, and each next one below twice the one before,
    // up to maxBytes.
    static std::vector<VaultSnapshot> batches(VaultSnapshot whole, std::size_t maxBytes, std::size_t firstBytes = 0);
    // batches() a row at a time.
    class Batcher {
    public:
        // `head`: what the first batch carries besides rows (header, secret, membership,
        // identities, methods, deletion records).
        Batcher(VaultSnapshot head, std::size_t maxBytes, std::size_t firstBytes = 0);
        // The batch the row closed, if it did: every one but the last says "more".
        std::optional<VaultSnapshot> add(crypto::GrantRecord row);
        std::optional<VaultSnapshot> add(crypto::NodeRecord row);
        std::optional<VaultSnapshot> add(HistoryRecord row);
        VaultSnapshot finish() { return std::move(m_current); }

    private:
        std::optional<VaultSnapshot> room(std::size_t more);
        VaultSnapshot fresh() const;

        crypto::VaultHeader m_header;
        bool m_withHeader = true;
        std::size_t m_maxBytes;
        // What the batch being filled may hold.
        std::size_t m_limit;
        VaultSnapshot m_current;
        std::size_t m_size = 0;
    };

    enum class Mode {
        // Background sync: a secret, a changed header or identity key is refused.
        sync,
        // The whole-vault copy onto a new device: the secret is imported and the header
        // written when this device has none.
        pairing,
    };
    // Writes the snapshot in one transaction and hands back the conflicts. SyncRefused
    // (and nothing written) for what sync never changes. `nowMs`: the time the devices
    // agree on, which bounds how far ahead a membership record may be dated; this
    // device's own wall clock when not given (a wrong one would refuse honest records).
    SyncApplyResult apply(const VaultSnapshot& snapshot, Mode mode = Mode::sync,
                          std::optional<std::int64_t> nowMs = std::nullopt);

private:
    // Rows just written whose stored form is known without reading them back.
    struct KnownRows {
        const std::vector<crypto::NodeRecord>* nodes = nullptr;
        const std::vector<crypto::GrantRecord>* grants = nullptr;
    };
    void refresh();
    void refresh(const KnownRows& known);
    void rebuild();
    void rebuildSmallTables();
    void put(const std::string& key, std::int64_t hash, std::uint64_t rootTerm);
    void drop(const std::string& key);
    std::vector<std::string> deviceLocalMethodIds();
    std::optional<Bytes> readMembership();
    std::optional<std::string> masterIdentityId();
    void applyDeletions(const std::vector<DeletionRecord>& records, Mode mode);
    void applyHeader(const crypto::VaultHeader& incoming, Mode mode);

    OstrelDatabase& m_database;
    VaultDao m_dao;
    crypto::HardwareSecretSource& m_hardwareSecret;
    MembershipMerger m_mergeMembership;
    WallClock m_wallClock;
    DeletionLog m_deletions;

    RowChangeLog m_changes;
    // Opened on first use, closed with this.
    std::shared_ptr<ReadConnection> m_reader;
    bool m_readerTried = false;
    std::int64_t m_cachedAt = -1;
    // Shared with the workers that read it (sharedManifest): copied before a change while
    // one does.
    std::shared_ptr<SyncManifest> m_full = std::make_shared<SyncManifest>();
    SyncManifest& full();
    // What each key adds to the root (XOR), for the keys the root covers.
    std::unordered_map<std::string, std::uint64_t> m_rootTerms;
    // The keys of the small tables, rebuilt together when any of their rows changes.
    std::vector<std::string> m_smallKeys;
    std::uint64_t m_root = 0;
};

}  // namespace ostrel
