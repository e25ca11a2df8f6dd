#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/data/database/vault_dao.h"
#include "application/data/repositories/grant_cache.h"
#include "application/data/repositories/shared_payload.h"
#include "crypto/primitives/asymmetric_key_pair.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_meta.h"
#include "crypto/vault/grant_record.h"
#include "crypto/vault/node_payload.h"
#include "crypto/vault/node_record.h"

class QThreadPool;

namespace ostrel {

namespace crypto {
class VaultCrypto;
}

// A digest that tells stored rows apart: equal for the same bytes, and different for any
// other bytes (BLAKE2b, so a peer cannot make two rows collide on purpose).
using RowFingerprint = std::array<std::uint8_t, 32>;

// What the read model keeps of a grant row: the node it is for, its kind, and a fingerprint
// of the whole row. Telling whether the stored row is still the one opened takes no more;
// its sealed boxes, a few hundred bytes a node, stay in the database.
struct HeldGrant {
    std::string nodeId;
    crypto::GrantKind kind = crypto::GrantKind::structural;
    RowFingerprint fingerprint{};

    HeldGrant() = default;
    explicit HeldGrant(const crypto::GrantRecord& grant);

    // Whether the row is the one this was made from (every column of it).
    bool matches(const crypto::GrantRecord& grant) const;
    bool matches(const VaultDao::GrantWithNodeView& row) const;
    bool operator==(const HeldGrant&) const = default;
};

// What the read model keeps of a node row: a fingerprint of its sealed bytes. The row itself
// is read again where it is needed whole (a merge with a peer's version).
struct HeldRow {
    RowFingerprint fingerprint{};

    HeldRow() = default;
    explicit HeldRow(const crypto::NodeRecord& row);

    // Whether a row's sealed bytes are the ones this was made from.
    bool matches(ByteView sealed) const;
    bool operator==(const HeldRow&) const = default;
};

// One grant of a credential as opened, with its node's payload when the grant is a
// content grant whose key opens the node's row. Never changed once made, so worker
// threads may read it while the event loop goes on; its key is destroyed only when the
// read model is cleared, after every job over it has stopped.
//
// One is held per node for as long as the session is open: the members are in an order
// that leaves no padding between them (the byte-aligned row fingerprint and flags last),
// which keeps each entry a size class smaller than declaring them in reading order did.
struct OpenedGrant {
    HeldGrant grant;
    crypto::GrantMeta meta;
    // The node key of a content grant.
    std::optional<crypto::SecureBytes> key;
    // Null when the node has no row, the grant is structural or the key does not open it.
    // Shared with the views and nodes handed out from the model, which read the same copy.
    SharedPayload::Pointer payload;
    // The node's row as read with the grant; absent when the node has no row.
    std::optional<HeldRow> row;
    // False when the grant's boxes do not open with the credential's key.
    bool opened = false;
    // A content grant whose key opened but whose node was left unopened, since the first
    // view does not show it: neither readable nor unopenable yet. While any entry is
    // deferred the model counts as not refreshed, so a reader in place opens them first.
    bool deferred = false;

    bool isContent() const { return grant.kind == crypto::GrantKind::content; }
    // A content grant whose node opened: what the session can read.
    bool readable() const { return payload != nullptr; }
};
using OpenedGrantPtr = std::shared_ptr<OpenedGrant>;

// What one credential has opened of the vault, kept between operations so that a reload
// opens only what changed: grants are told apart by their sealed bytes and nodes by their
// row's sealed bytes (both by fingerprint), so a rewritten row is simply opened again.
// Entries are kept in node id order, the order the rows are read in, and found by binary
// search: no index to build again when a few rows change.
//
// Lives on the event loop thread. Refreshing is split so that the opening can run on
// worker threads: a Planner compares the rows, as the statement holds them, with what is
// held and copies only the rows that differ into jobs; openAll() opens those (pure, over
// owned copies), assemble() puts the entries in order, and install() takes the result in.
class SessionReadModel {
public:
    explicit SessionReadModel(std::string credentialId) : m_credentialId(std::move(credentialId)) {}
    ~SessionReadModel() { clear(); }
    SessionReadModel(const SessionReadModel&) = delete;
    SessionReadModel& operator=(const SessionReadModel&) = delete;

    const std::string& credentialId() const { return m_credentialId; }

    // One for each job that exists, copies and moved-from ones included, until destroyed.
    class JobTally {
    public:
        JobTally() noexcept { count().fetch_add(1, std::memory_order_relaxed); }
        JobTally(const JobTally&) noexcept : JobTally() {}
        JobTally& operator=(const JobTally&) noexcept { return *this; }
        ~JobTally() { count().fetch_sub(1, std::memory_order_relaxed); }
        static std::atomic<std::ptrdiff_t>& count() {
            static std::atomic<std::ptrdiff_t> held{0};
            return held;
        }
    };

    // Something to open: a grant row (with the key already known when only the node row
    // changed) and its node row.
    struct Job {
        crypto::GrantRecord grant;
        std::optional<crypto::NodeRecord> row;
        // Set when the grant itself is unchanged: its meta and a copy of its key.
        std::optional<crypto::GrantMeta> knownMeta;
        std::optional<crypto::SecureBytes> knownKey;
        bool knownOpened = false;
        // What is held of the grant, and of the node's row when that is unchanged too (a
        // node left unopened): found to match the rows just now, so not digested again.
        std::optional<HeldGrant> knownGrant;
        std::optional<HeldRow> knownRow;
        // Leave the node unopened when the grant places it below another node and it is
        // not a folder: the first view shows folders and top-level nodes only.
        bool deferUnshown = false;
        // This device's cache entry for the grant as stored (empty when none).
        Bytes cacheDigest;
        Bytes cacheBox;
        // Set by openOne for a grant it opened the slow way, when given a cache key: the
        // entry that spares the next opening the X25519.
        std::optional<grant_cache::Entry> toCache;
        // Set by openOne, told to leave the sealing to its caller, for a grant it opened the
        // slow way.
        bool toSeal = false;
        // Counts the job among those that exist (jobsHeld()).
        [[no_unique_address]] JobTally tally;
    };
    // How many jobs exist in the process: the rows' copies a refresh holds, which it lets go
    // of as each batch is opened rather than all at its end.
    static std::size_t jobsHeld() { return static_cast<std::size_t>(JobTally::count().load()); }
    // Grown a row at a time while the loop reads pages: a vector of ten thousand jobs
    // moved into a larger block in one go held the loop for ten milliseconds and more.
    using Jobs = std::deque<Job>;
    struct Plan {
        // For each row in node id order: the entry kept, or the index of its job.
        std::vector<OpenedGrantPtr> kept;
        std::vector<std::optional<std::size_t>> jobIndex;
        Jobs jobs;
        std::int64_t changes = 0;
    };
    // The entries of a refresh, ready to be taken in.
    struct Refreshed {
        std::vector<OpenedGrantPtr> order;
        std::int64_t changes = -1;
        // The change count the rows were read at, nodes left unopened or not; -1 when
        // interrupted.
        std::int64_t readAt = -1;
        bool deferred = false;
        // Entries for the grants opened the slow way, to be written to the cache.
        std::vector<grant_cache::Entry> toCache;
    };

    // Compares rows, handed over one at a time in node id order while the statement holds
    // them, with the entries held (grants() at some version, which it keeps alive). An
    // unchanged row costs a fingerprint of its bytes; only rows that differ are copied.
    class Planner {
    public:
        Planner(std::vector<OpenedGrantPtr> held, std::int64_t changes);
        void add(const VaultDao::GrantWithNodeView& row);
        // The jobs planned since the last take, to be opened while the rest is read; the
        // plan's job indexes count them too, so the entries opened from every take, in
        // order and followed by those of the plan's own jobs, are what assemble() takes.
        Jobs takeJobs() {
            Jobs taken;
            taken.swap(m_plan.jobs);
            return taken;
        }
        Plan finish() &&;

    private:
        std::vector<OpenedGrantPtr> m_held;
        std::size_t m_next = 0;
        std::size_t m_jobCount = 0;
        Plan m_plan;
    };

    // Opens every job with the key pair; honours the cancel flag between jobs (the rest
    // come back unopened and are not adopted). Uses the given worker pool (null: the
    // vault's); pure. With a grant cache key, a grant whose cache entry opens costs no
    // X25519, and one opened the slow way leaves its entry in its job (toCache).
    static std::vector<OpenedGrantPtr> openAll(crypto::VaultCrypto& crypto, const crypto::AsymmetricKeyPair& keyPair,
                                               Jobs& jobs, const std::atomic<bool>* cancel,
                                               QThreadPool* pool = nullptr,
                                               const crypto::SecureBytes* cacheKey = nullptr);
    // `sealNow` false leaves a grant opened the slow way marked (toSeal) instead of sealing
    // its entry at once.
    static OpenedGrantPtr openOne(crypto::VaultCrypto& crypto,
                                  const crypto::AsymmetricKeyPair& keyPair, Job& job,
                                  const crypto::SecureBytes* cacheKey = nullptr,
                                  bool sealNow = true);
    // Moves the cache entries the jobs left out of them, appending to `into`.
    static void takeCacheEntries(Jobs& jobs, std::vector<grant_cache::Entry>& into);
    // The kept and opened entries in node id order; pure. A refresh some of whose jobs
    // were not opened is marked as no refresh (changes -1), so the next reads again.
    static Refreshed assemble(Plan&& plan, std::vector<OpenedGrantPtr> opened);
    // Takes the entries in and returns the ones held before, for the caller to let go of
    // where freeing them costs the loop nothing (the entries no longer held go, their keys
    // zero-filled, when the last holder lets go).
    [[nodiscard]] std::vector<OpenedGrantPtr> install(Refreshed&& refreshed);
    // assemble() and install() in one; the entries no longer held are freed here.
    void adopt(Plan&& plan, std::vector<OpenedGrantPtr> opened) {
        static_cast<void>(install(assemble(std::move(plan), std::move(opened))));
    }

    // Puts each entry in place of the one held for its node, for rows the holder itself
    // just wrote (an entry for a node not held is dropped). With `changes`, the model is up
    // to date at that change count; else it stays as current as it was. Returns the entries
    // replaced, for the caller to let go of where freeing them costs the loop nothing.
    // heldSlots: where entry() found each entry's node (same order; may be shorter, or stale):
    // a slot that still holds the node saves the search.
    std::vector<OpenedGrantPtr> replace(std::vector<OpenedGrantPtr> entries, std::optional<std::int64_t> changes,
                                        const std::vector<std::size_t>& heldSlots = {});

    // Brings the entries of a few nodes up to date, for a reader that knows which rows were
    // written since the model was refreshed: each given entry takes its node's place (or a
    // new one, in node id order), each removed node leaves. The model is then up to date at
    // `changes`. Returns the entries let go of, for the caller to free where it costs the
    // loop nothing.
    std::vector<OpenedGrantPtr> patch(std::vector<OpenedGrantPtr> entries, const std::vector<std::string>& removed,
                                      std::int64_t changes);

    // The database change count the model was last refreshed at; -1 before the first and
    // while any entry is deferred.
    std::int64_t changes() const { return m_changes; }
    // The database change count the rows were last read at, also while entries are
    // deferred: every grant is opened and placed as of then. -1 before the first.
    std::int64_t readAt() const { return m_readAt; }
    bool hasDeferred() const { return m_deferred; }
    // Rises whenever the entries change.
    std::uint64_t version() const { return m_version; }

    // Every grant, in node id order.
    const std::vector<OpenedGrantPtr>& grants() const { return m_order; }
    const OpenedGrant* find(const std::string& nodeId) const { return findIn(m_order, nodeId); }
    // The same over entries held apart from the model (in node id order, as grants() gives
    // them): the position of the node's entry, or entries.end().
    static std::vector<OpenedGrantPtr>::const_iterator positionIn(const std::vector<OpenedGrantPtr>& entries,
                                                                   std::string_view nodeId);
    // The first of the entries (in node id order) whose node id is not below the given one.
    static std::vector<OpenedGrantPtr>::const_iterator lowerBound(const std::vector<OpenedGrantPtr>& entries,
                                                                  std::string_view nodeId);
    static const OpenedGrant* findIn(const std::vector<OpenedGrantPtr>& entries, std::string_view nodeId) {
        const auto it = positionIn(entries, nodeId);
        return it == entries.end() ? nullptr : it->get();
    }
    // The same entry, held: for a job that reads it while the model moves on.
    OpenedGrantPtr entry(const std::string& nodeId) const;
    // As entry(), and where it stands in grants() (unchanged when none is held).
    OpenedGrantPtr entry(const std::string& nodeId, std::size_t& slot) const;
    // The payload of a node the credential can read, or nullptr.
    const crypto::NodePayload* payload(const std::string& nodeId) const;

    // Destroys every key held and forgets everything.
    void clear() noexcept;

private:
    std::string m_credentialId;
    std::vector<OpenedGrantPtr> m_order;
    std::int64_t m_changes = -1;
    std::int64_t m_readAt = -1;
    std::uint64_t m_version = 0;
    bool m_deferred = false;
};

}  // namespace ostrel
