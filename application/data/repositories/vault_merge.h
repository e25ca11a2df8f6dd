#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <QFuture>
#include <qcoro/qcorotask.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/media/media_key_rewrapper.h"
#include "application/data/repositories/ahead_stamps.h"
#include "application/data/repositories/repository_context.h"
#include "application/data/repositories/session_read_model.h"
#include "application/data/repositories/vault_repairs.h"
#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/identity_payload.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"

namespace ostrel {

class RepositoryClock;
class TreeReader;

// Merging a peer's versions of nodes this device also stores.
//
// A merge is three steps, so that the sync engine can keep the event loop free: prepare
// reads (keys for the changed nodes from the read model or by the grant's primary key, the
// local rows in one statement), compute opens, merges and seals every changed node on the
// worker pool (the merge is pure and sealing deterministic), and apply writes the result in
// one transaction that also carries the clock. What sets the vault right on the way (a
// node re-keyed by a peer, a folder under two parents) is VaultRepairs'.
class VaultMerge {
public:
    // What the merge reads of the session's state beyond the tree reads: the read model as
    // it stands and the jobs that run over it (the facade owns both).
    class Sessions : public VaultRepairs::Keyrings {
    public:
        // The session's read model as it stands, possibly behind the database; nullptr when
        // none is held or the session is destroyed.
        virtual const SessionReadModel* heldModel(const crypto::VaultSession& session) = 0;
        // Brings the read model up to date without holding the event loop.
        virtual QCoro::Task<void> refreshModel(const crypto::VaultSession& session) = 0;
        // Takes the entries of rows just written into the session's read model, each in
        // place of the one held for its node (none is added). With `changes`, the model was
        // up to date before the write and every row written is accounted for: it is up to
        // date again at that change count.
        // heldSlots: where the model held each entry's node when the merge read it (a hint).
        virtual void takeWritten(const crypto::VaultSession& session, std::vector<OpenedGrantPtr> entries,
                                 std::optional<std::int64_t> changes, const std::vector<std::size_t>& heldSlots) = 0;
        // The flag set when the session closes, which every job over it honours.
        virtual std::shared_ptr<std::atomic<bool>> cancelFlag(const crypto::VaultSession& session) = 0;
        // A job over the session's keys: closing the session waits for it.
        virtual void lease(const crypto::VaultSession& session, const QFuture<void>& job) = 0;
        // The node key a grant of the session's own carries, or none.
        virtual std::optional<crypto::SecureBytes> sessionKeyOfGrant(const crypto::GrantRecord& grant,
                                                                     const crypto::VaultSession& session) = 0;
    };

    struct MergeResult {
        // Node rows the merge itself wrote.
        int written = 0;
        // Nodes whose incoming version was skipped: a stamp in it lies past what this
        // device's clock accepts (a peer whose clock runs fast, or a broken stamp). Such a
        // version would win every later merge of the node and lose the edits made after it.
        std::vector<std::string> clockAhead;
    };

    struct PreparedMerge {
        struct Item {
            // The peer's version, in incomingRows (not copied: a thousand records copied on
            // the loop and freed on the pool cost a frame's worth of allocator traffic).
            const crypto::NodeRecord* incoming = nullptr;
            // The node's row on this device, in localRows (not copied), or held here.
            const crypto::NodeRecord* stored = nullptr;
            std::optional<crypto::NodeRecord> local;
            // The node key this device holds; empty while ownGrant is still to be opened.
            crypto::SecureBytes key;
            // The session's own grant on the node when the read model did not hold it as it
            // now stands: opened on the worker pool, never on the loop.
            std::optional<crypto::GrantRecord> ownGrant;
            // The read model's entry whose key this is: what the entry written in its place
            // keeps (the grant, its meta and key).
            OpenedGrantPtr held;
            // Where the read model held it.
            std::size_t heldSlot = 0;

            // The node's row on this device, or nullptr when it stores none.
            const crypto::NodeRecord* localRow() const {
                if (stored != nullptr) return stored;
                return local ? &*local : nullptr;
            }
        };
        std::vector<Item> items;
        // The peer's versions the items point into, kept alive for as long as they are.
        std::shared_ptr<const std::vector<crypto::NodeRecord>> incomingRows;
        // This device's rows the items point into, read as the merge was prepared.
        std::shared_ptr<const std::vector<crypto::NodeRecord>> localRows;
        std::vector<crypto::GrantRecord> incomingGrants;
        // A copy of the session's key pair, for the own grants to open; destroyed with its
        // last holder.
        std::shared_ptr<const crypto::AsymmetricKeyPair> keyPair;
        // The clock's allowance for peers' stamps, fixed for the whole merge.
        std::int64_t limit = 0;
    };
    struct ComputedMerge {
        // unchanged: the merge gives the local row's very bytes (this device's version
        // already holds every change of the peer's), so nothing is written.
        // keyUnopened: the session's own grant did not open on the pool; the key is looked
        // for on the loop (the master's keyring), as prepareMerge does for nodes without one.
        enum class Outcome { skip, writeAsIs, merged, unchanged, reKeyed, clockAhead, keyUnopened };
        struct Item {
            std::string id;
            Outcome outcome = Outcome::skip;
            std::int64_t stamp = 0;
            // This device's version carries a stamp past the allowance: its own clock ran
            // fast, or it stored a fast device's new node as it came.
            bool localAhead = false;
            std::optional<crypto::NodePayload> localPayload;
            std::optional<crypto::NodePayload> merged;
            std::optional<crypto::NodeRecord> record;
            // Folders the merged folder lists that its local version did not: each may now
            // have two parents.
            std::vector<std::string> gainedFolders;
            // The session read model's entry for the row as written (its grant, meta and key
            // with the new row and payload), made on the pool; absent when the model holds
            // no entry for the node or none could be made.
            OpenedGrantPtr entry;
        };
        std::vector<Item> items;
    };

    VaultMerge(const RepositoryContext& context, TreeReader& reads, Sessions& sessions, VaultRepairs& repairs)
        : m_crypto(context.crypto),
          m_dao(context.dao),
          m_db(context.db),
          m_clock(context.clock),
          m_reads(reads),
          m_sessions(sessions),
          m_repairs(repairs),
          m_mediaKeys(&context.mediaKeys) {}
    VaultMerge(const VaultMerge&) = delete;
    VaultMerge& operator=(const VaultMerge&) = delete;

    // Who moves attachments' file keys to an adopted node key; must outlive this.
    void setMediaKeyRewrapper(MediaKeyRewrapper& rewrapper) { m_mediaKeys = &rewrapper; }

    // The steps of mergeNodesAsync that run on the event loop, each within one turn of it:
    // prepare reads, apply works out what to write (the transaction itself then runs on a
    // worker, holding the connection), settle takes the written rows into the read model.
    // restamp: a turn of the stamping again of this device's versions stamped under a
    // clock that ran fast (see restampAhead).
    enum class LoopStep { prepare, apply, settle, restamp };
    // Told as each loop step begins (true) and ends (false), so that how long each holds
    // the loop can be measured; none by default.
    using LoopStepObserver = std::function<void(LoopStep step, bool begins)>;
    void setLoopStepObserver(LoopStepObserver observer) { m_stepObserver = std::move(observer); }

    // ---- Merging synced nodes ----

    // Merges a peer's versions of nodes this device also stores, field by field, and
    // re-seals each under its node key, so both devices write byte-identical rows; then
    // gives every folder listed under several parents one parent again. Without holding the
    // event loop: prepared (read) on the loop, computed (opened, merged, sealed) on the
    // worker pool, written in one transaction on a worker holding the connection.
    // SessionClosed when the session closes meanwhile; the session must outlive the await.
    QCoro::Task<MergeResult> mergeNodesAsync(const crypto::VaultSession& session,
                                             std::vector<crypto::NodeRecord> incoming,
                                             std::vector<crypto::GrantRecord> incomingGrants);

    // The three steps, for a caller that schedules them itself.
    // Reads what the merge needs: the keys of the changed nodes and their local rows.
    PreparedMerge prepareMerge(const crypto::VaultSession& session,
                               std::shared_ptr<const std::vector<crypto::NodeRecord>> incoming,
                               const std::vector<crypto::GrantRecord>& incomingGrants);
    PreparedMerge prepareMerge(const crypto::VaultSession& session, const std::vector<crypto::NodeRecord>& incoming,
                               const std::vector<crypto::GrantRecord>& incomingGrants) {
        return prepareMerge(session, std::make_shared<const std::vector<crypto::NodeRecord>>(incoming),
                            incomingGrants);
    }
    // Pure: opens, merges and seals every prepared node, on the worker pool. Stops early
    // (leaving the rest skipped) once cancel is set.
    static ComputedMerge computeMerge(crypto::VaultCrypto& crypto, PreparedMerge& prepared,
                                      const std::atomic<bool>* cancel);
    // Settles re-keyed nodes, repairs folders that gained a second parent and writes
    // everything in one transaction together with the clock, unless a row was written since
    // the database's change count was readAt (then none, nothing written). prepared and
    // computed must outlive the await.
    QCoro::Task<std::optional<MergeResult>> applyMerge(const crypto::VaultSession& session, PreparedMerge& prepared,
                                                       ComputedMerge& computed, std::int64_t readAt);

    // The largest change stamp a payload carries (its own, its fields', its child links' and
    // tombstones'); history times and createdAt do not count.
    static std::int64_t maxOrderingTimestamp(const crypto::NodePayload& payload);

private:
    // Where a step's heavy work runs: on the worker pool while the loop goes on (a row
    // written meanwhile sends the merge back to reading), or in place, between two turns of
    // the loop, so that nothing is written in between (when writers kept coming).
    enum class Placement { offLoop, inPlace };

    // What a merge writes, worked out on the loop; written in one transaction, then settled
    // on the loop.
    struct MergeWrite {
        std::vector<crypto::NodeRecord> nodes;
        std::vector<crypto::GrantRecord> grants;
        std::vector<MediaKeyRewrapper::Rewrapped> mediaKeys;
        // Folders rewritten by the repair after the merge wrote them: written last.
        std::vector<crypto::NodeRecord> repaired;
        // The read model's entries for the rows written, and where it held each.
        std::vector<OpenedGrantPtr> entries;
        std::vector<std::size_t> heldSlots;
        // Every row written whose node the model holds has its entry.
        bool entriesComplete = true;
        // The model was up to date with the database when the write was worked out.
        bool modelWasCurrent = false;
        MergeResult result;

        bool writesRows() const { return !nodes.empty() || !grants.empty() || !repaired.empty(); }
    };

    // One read, compute and write of the merge; none when a row was written meanwhile or
    // this device's versions were stamped again first (the merge then reads again).
    // mayRestamp: whether this device's versions may be stamped again first.
    QCoro::Task<std::optional<MergeResult>> attemptMerge(const crypto::VaultSession& session,
                                                         std::shared_ptr<const std::vector<crypto::NodeRecord>> rows,
                                                         const std::vector<crypto::GrantRecord>& incomingGrants,
                                                         Placement place, bool mayRestamp);
    QCoro::Task<std::optional<MergeResult>> apply(const crypto::VaultSession& session, PreparedMerge& prepared,
                                                  ComputedMerge& computed, std::int64_t readAt, Placement place);
    MergeWrite planWrite(const crypto::VaultSession& session, PreparedMerge& prepared, ComputedMerge& computed);
    // The statements of the merge's transaction: on the loop, or on a worker that holds the
    // connection (only the DAO and the media rows' store are used).
    static void writeRows(VaultDao& dao, MediaKeyRewrapper& mediaKeys, const MergeWrite& write);
    // Once the rows are stored: the read model takes them. changesAfter: the database's
    // change count right after the commit, when known.
    MergeResult settleWrite(const crypto::VaultSession& session, MergeWrite& write,
                            std::optional<std::int64_t> changesAfter);

    // A row was written since the database's change count was readAt, while the loop went
    // on: what was worked out from the rows read then would overwrite it with the version
    // before it. In place the loop does not turn in between, so nothing is.
    bool writtenSince(std::int64_t readAt, Placement place) {
        return place == Placement::offLoop && m_db.changeCount() != readAt;
    }
    // Runs `rows` (only the DAO's statements) in one transaction together with the clock,
    // unless a row was written since readAt: off the loop on a worker holding the connection,
    // or in place. The change count right after the COMMIT; none when nothing was written.
    QCoro::Task<std::optional<std::int64_t>> commitUnlessWritten(const crypto::VaultSession& session,
                                                                 std::int64_t readAt, Placement place,
                                                                 std::function<void()> rows,
                                                                 OstrelDatabase::Durability durability,
                                                                 LoopStep step);
    // Runs `work` on the worker pool while the loop goes on (the session's lease holds it),
    // or in place.
    template <typename Work>
    QCoro::Task<std::invoke_result_t<Work&>> run(const crypto::VaultSession& session, Placement place, Work work);
    // The session's read model up to date with the database: brought up to date off the
    // loop, or in place. nullptr when none could be.
    QCoro::Task<const SessionReadModel*> currentModel(const crypto::VaultSession& session, Placement place);

    // Finds on the loop the keys of the nodes whose own grant did not open on the pool, and
    // computes those nodes in place.
    void resolveUnopenedKeys(const crypto::VaultSession& session, PreparedMerge& prepared, ComputedMerge& computed);
    // The session's read model is up to date with the database.
    bool modelCurrent(const crypto::VaultSession& session);
    // The folders a merged folder lists that its local version did not.
    static std::vector<std::string> foldersGained(const crypto::NodePayload& local, const crypto::NodePayload& merged);
    static crypto::NodePayload mergedPayload(const crypto::NodePayload& local, const crypto::NodePayload& incoming);
    // Whether the versions stored here must be stamped again before they are merged: the
    // devices measured this clock off, or no version of the peer's lies past the allowance
    // (its clock agrees with this one) while this device's clock or one of its versions does.
    bool needsRestamp(const PreparedMerge& prepared, const ComputedMerge& computed);
    // Steps the clock back when this device's own clock ran fast, then gives every stamp
    // past the allowance in the nodes the session holds, and those typed under a clock the
    // devices measured behind, a stamp again (restampFor), so that what was typed under
    // the wrong clock reaches the other devices in the order it was typed (or as a change
    // made now) instead of being held or lost. The payloads and keys come from the read
    // model, are scanned and stamped again and sealed on the worker pool, and written in one
    // transaction, unless a row was written meanwhile (then nothing is, and it returns
    // false). True when it wrote anything.
    QCoro::Task<bool> restampAhead(const crypto::VaultSession& session, std::int64_t limit, Placement place);
    // How this pass gives stamps again: past the limit, and what the devices measured this
    // clock off by.
    ahead_stamps::Restamp restampFor(std::int64_t limit) const;

    crypto::VaultCrypto& m_crypto;
    VaultDao& m_dao;
    OstrelDatabase& m_db;
    RepositoryClock& m_clock;
    TreeReader& m_reads;
    Sessions& m_sessions;
    VaultRepairs& m_repairs;
    MediaKeyRewrapper* m_mediaKeys;
    LoopStepObserver m_stepObserver;
};

}  // namespace ostrel
