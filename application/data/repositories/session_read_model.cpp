#include "application/data/repositories/session_read_model.h"

#include "application/data/repositories/off_thread.h"

#include <QtConcurrent/QtConcurrentMap>

#include <sodium.h>

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <numeric>

#include "application/data/repositories/grant_boxes.h"
#include "crypto/vault/vault_crypto.h"

namespace ostrel {

namespace {

// Jobs handed to one worker at a time: enough to keep the pool's overhead small, few
// enough that every core gets a share.
constexpr std::size_t kJobsPerTask = 64;

bool byNodeId(const OpenedGrantPtr& entry, std::string_view nodeId) { return entry->grant.nodeId < nodeId; }

// Feeds a row's columns to a BLAKE2b digest, each variable-length one after its length, so
// that no two different rows feed the same bytes.
class RowDigest {
public:
    RowDigest() { crypto_generichash_init(&m_state, nullptr, 0, std::tuple_size_v<RowFingerprint>); }
    RowDigest& bytes(ByteView bytes) {
        number(static_cast<std::int64_t>(bytes.size()));
        crypto_generichash_update(&m_state, bytes.data(), bytes.size());
        return *this;
    }
    RowDigest& text(std::string_view text) {
        return bytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    RowDigest& number(std::int64_t value) {
        std::uint8_t little[8];
        for (int i = 0; i < 8; ++i) little[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
        crypto_generichash_update(&m_state, little, sizeof little);
        return *this;
    }
    RowFingerprint finish() {
        RowFingerprint out{};
        crypto_generichash_final(&m_state, out.data(), out.size());
        return out;
    }

private:
    crypto_generichash_state m_state;
};

RowFingerprint grantFingerprint(std::string_view credentialId, std::string_view nodeId, crypto::GrantKind kind,
                                std::int64_t version, ByteView sealedMeta, std::optional<ByteView> sealedKey,
                                std::int64_t updatedAt) {
    RowDigest digest;
    digest.text(credentialId).text(nodeId).number(static_cast<std::int64_t>(kind)).number(version).bytes(sealedMeta);
    digest.number(sealedKey ? 1 : 0);
    if (sealedKey) digest.bytes(*sealedKey);
    return digest.number(updatedAt).finish();
}

RowFingerprint grantFingerprint(const crypto::GrantRecord& grant) {
    return grantFingerprint(grant.credentialId, grant.nodeId, grant.kind, grant.version, grant.sealedMeta,
                            grant.sealedKey ? std::optional<ByteView>(*grant.sealedKey) : std::nullopt,
                            grant.updatedAt);
}

}  // namespace

HeldGrant::HeldGrant(const crypto::GrantRecord& grant)
    : nodeId(grant.nodeId), kind(grant.kind), fingerprint(grantFingerprint(grant)) {}

bool HeldGrant::matches(const crypto::GrantRecord& grant) const {
    return grant.nodeId == nodeId && grant.kind == kind && grantFingerprint(grant) == fingerprint;
}

bool HeldGrant::matches(const VaultDao::GrantWithNodeView& row) const {
    return row.nodeId == nodeId && row.kind == kind &&
           grantFingerprint(row.credentialId, row.nodeId, row.kind, row.version, row.sealedMeta, row.sealedKey,
                            row.updatedAt) == fingerprint;
}

HeldRow::HeldRow(const crypto::NodeRecord& row) : fingerprint(RowDigest().bytes(row.sealed).finish()) {}

bool HeldRow::matches(ByteView sealed) const { return RowDigest().bytes(sealed).finish() == fingerprint; }

SessionReadModel::Planner::Planner(std::vector<OpenedGrantPtr> held, std::int64_t changes) : m_held(std::move(held)) {
    m_plan.changes = changes;
    m_plan.kept.reserve(m_held.size());
    m_plan.jobIndex.reserve(m_held.size());
}

void SessionReadModel::Planner::add(const VaultDao::GrantWithNodeView& row) {
    // Both the held entries and the rows are in node id order: one walk matches them.
    while (m_next < m_held.size() && m_held[m_next]->grant.nodeId < row.nodeId) ++m_next;
    const OpenedGrant* previous =
        m_next < m_held.size() && m_held[m_next]->grant.nodeId == row.nodeId ? m_held[m_next].get() : nullptr;
    if (previous != nullptr && previous->grant.matches(row)) {
        // The grant is the same: its meta and key stand; the node needs opening again
        // only when its row changed (or appeared), or was left unopened.
        const bool sameNode = row.rowId.has_value() == previous->row.has_value() &&
                              (!row.rowId || (*row.rowId == row.nodeId && previous->row->matches(row.payload)));
        if (sameNode && !previous->deferred) {
            m_plan.kept.push_back(m_held[m_next]);
            m_plan.jobIndex.emplace_back(std::nullopt);
            return;
        }
        VaultDao::GrantWithNode owned = row.copy();
        Job job{std::move(owned.grant), std::move(owned.node), previous->meta, std::nullopt, previous->opened};
        if (previous->key) job.knownKey = previous->key->clone();
        job.knownGrant = previous->grant;
        if (sameNode) job.knownRow = previous->row;
        m_plan.kept.emplace_back();
        m_plan.jobIndex.emplace_back(m_jobCount++);
        m_plan.jobs.push_back(std::move(job));
        return;
    }
    VaultDao::GrantWithNode owned = row.copy();
    m_plan.kept.emplace_back();
    m_plan.jobIndex.emplace_back(m_jobCount++);
    Job job{std::move(owned.grant), std::move(owned.node), std::nullopt, std::nullopt, false};
    // Bounded before it is copied: a longer entry would not be opened anyway.
    if (!row.cacheBox.empty() && row.cacheBox.size() <= grant_cache::kBoxMost &&
        row.cacheDigest.size() == grant_cache::kDigestBytes) {
        job.cacheDigest.assign(row.cacheDigest.begin(), row.cacheDigest.end());
        job.cacheBox.assign(row.cacheBox.begin(), row.cacheBox.end());
    }
    m_plan.jobs.push_back(std::move(job));
}

SessionReadModel::Plan SessionReadModel::Planner::finish() && {
    m_held.clear();
    return std::move(m_plan);
}

OpenedGrantPtr SessionReadModel::openOne(crypto::VaultCrypto& crypto,
                                         const crypto::AsymmetricKeyPair& keyPair, Job& job,
                                         const crypto::SecureBytes* cacheKey, bool sealNow) {
    auto entry = std::make_shared<OpenedGrant>();
    entry->grant = job.knownGrant ? std::move(*job.knownGrant) : HeldGrant(job.grant);
    std::optional<grant_boxes::Opened> cached;
    if (!job.knownMeta && cacheKey != nullptr && !job.cacheBox.empty()) {
        // An entry that does not open (the grant was replaced, the entry damaged) is only
        // passed over: the grant is opened the slow way and its entry written again.
        cached = grant_cache::open(crypto.backend(), *cacheKey, job.grant, job.cacheDigest, job.cacheBox);
    }
    job.cacheBox.clear();
    if (job.knownMeta) {
        entry->opened = job.knownOpened;
        entry->meta = std::move(*job.knownMeta);
        entry->key = std::move(job.knownKey);
    } else if (cached) {
        entry->opened = true;
        entry->meta = std::move(cached->meta);
        entry->key = std::move(cached->key);
    } else {
        try {
            grant_boxes::Opened opened = grant_boxes::open(crypto.backend(), keyPair, job.grant);
            if (cacheKey != nullptr && sealNow) {
                job.toCache = grant_cache::seal(crypto.backend(), *cacheKey, job.grant, opened);
            }
            job.toSeal = cacheKey != nullptr && !sealNow;
            entry->opened = true;
            entry->meta = std::move(opened.meta);
            entry->key = std::move(opened.key);
        } catch (const std::exception&) {
            entry->opened = false;
        }
    }
    if (job.row) entry->row = job.knownRow ? *job.knownRow : HeldRow(*job.row);
    if (entry->key && job.row && job.deferUnshown && entry->meta.type != crypto::NodeType::folder &&
        !entry->meta.parentId.empty()) {
        entry->deferred = true;
    } else if (entry->key && job.row) {
        try {
            crypto::NodePayload payload = crypto.openNode(*entry->key, *job.row);
            // Read a child at a time, a folder's list has room for up to as many again;
            // the model keeps it for as long as the session stays open.
            payload.children.shrink_to_fit();
            entry->payload = SharedPayload::make(std::move(payload));
        } catch (const std::exception&) {
            entry->payload.reset();
        }
    }
    // The sealed row is not kept: its bytes go now rather than with the last job.
    job.row.reset();
    return entry;
}

void SessionReadModel::takeCacheEntries(Jobs& jobs, std::vector<grant_cache::Entry>& into) {
    for (Job& job : jobs) {
        if (!job.toCache) continue;
        into.push_back(std::move(*job.toCache));
        job.toCache.reset();
    }
}

std::vector<OpenedGrantPtr> SessionReadModel::openAll(crypto::VaultCrypto& crypto,
                                                      const crypto::AsymmetricKeyPair& keyPair, Jobs& jobs,
                                                      const std::atomic<bool>* cancel, QThreadPool* pool,
                                                      const crypto::SecureBytes* cacheKey) {
    std::vector<OpenedGrantPtr> opened(jobs.size());
    const std::size_t tasks = (jobs.size() + kJobsPerTask - 1) / kJobsPerTask;
    std::vector<std::size_t> starts(tasks);
    std::iota(starts.begin(), starts.end(), std::size_t{0});
    const auto run = [&](std::size_t task) {
        const std::size_t end = std::min(jobs.size(), (task + 1) * kJobsPerTask);
        for (std::size_t i = task * kJobsPerTask; i < end; ++i) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
            opened[i] = openOne(crypto, keyPair, jobs[i], cacheKey, false);
        }
    };
    if (tasks <= 1) {
        for (std::size_t task = 0; task < tasks; ++task) run(task);
    } else {
        blockingMapOnAnyThread(pool != nullptr ? pool : vaultPool(), starts, run);
    }
    // The cache entries are sealed here, one after another, rather than each as its grant
    // opened: there they sat between the entries opened around them, which stay while the
    // session does, and written and freed they left a few hundred bytes of free memory an
    // item that the allocator could not hand back. Sealed in one run, they are freed as one.
    if (cacheKey != nullptr) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) break;
            Job& job = jobs[i];
            if (!std::exchange(job.toSeal, false) || !opened[i]) continue;
            job.toCache = grant_cache::seal(crypto.backend(), *cacheKey, job.grant, opened[i]->meta,
                                            opened[i]->key);
        }
    }
    return opened;
}

SessionReadModel::Refreshed SessionReadModel::assemble(Plan&& plan, std::vector<OpenedGrantPtr> opened) {
    Refreshed refreshed;
    refreshed.order.reserve(plan.kept.size());
    bool complete = true;
    for (std::size_t i = 0; i < plan.kept.size(); ++i) {
        if (plan.jobIndex[i]) {
            OpenedGrantPtr& made = opened[*plan.jobIndex[i]];
            if (!made) {
                complete = false;
                continue;
            }
            refreshed.deferred = refreshed.deferred || made->deferred;
            refreshed.order.push_back(std::move(made));
        } else {
            refreshed.deferred = refreshed.deferred || plan.kept[i]->deferred;
            refreshed.order.push_back(std::move(plan.kept[i]));
        }
    }
    // Rows come in node id order, which find() relies on; a store that sorted otherwise
    // would only cost this sort.
    const auto byId = [](const OpenedGrantPtr& a, const OpenedGrantPtr& b) { return a->grant.nodeId < b->grant.nodeId; };
    if (!std::is_sorted(refreshed.order.begin(), refreshed.order.end(), byId)) {
        std::stable_sort(refreshed.order.begin(), refreshed.order.end(), byId);
    }
    // An interrupted refresh is not a refresh, nor one that left nodes unopened: the next
    // one reads the rows again.
    refreshed.changes = complete && !refreshed.deferred ? plan.changes : -1;
    refreshed.readAt = complete ? plan.changes : -1;
    return refreshed;
}

std::vector<OpenedGrantPtr> SessionReadModel::install(Refreshed&& refreshed) {
    std::vector<OpenedGrantPtr> previous = std::exchange(m_order, std::move(refreshed.order));
    m_changes = refreshed.changes;
    m_readAt = refreshed.readAt;
    m_deferred = refreshed.deferred;
    ++m_version;
    return previous;
}

std::vector<OpenedGrantPtr> SessionReadModel::replace(std::vector<OpenedGrantPtr> entries,
                                                      std::optional<std::int64_t> changes,
                                                      const std::vector<std::size_t>& heldSlots) {
    std::vector<OpenedGrantPtr> replaced;
    replaced.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        OpenedGrantPtr& entry = entries[i];
        // A thousand searches over ten thousand entries, each comparison two pointers away
        // from its id, cost the loop milliseconds: the slot the caller found is tried first.
        auto it = m_order.end();
        if (i < heldSlots.size() && heldSlots[i] < m_order.size() && m_order[heldSlots[i]]->grant.nodeId == entry->grant.nodeId) {
            it = m_order.begin() + static_cast<std::ptrdiff_t>(heldSlots[i]);
        } else {
            it = std::lower_bound(m_order.begin(), m_order.end(), std::string_view(entry->grant.nodeId), byNodeId);
        }
        if (it == m_order.end() || (*it)->grant.nodeId != entry->grant.nodeId) continue;
        // The entry it replaces goes; its key is zero-filled when the last holder lets go.
        replaced.push_back(std::exchange(*it, std::move(entry)));
    }
    if (changes && !m_deferred) m_changes = *changes;
    if (changes && m_readAt >= 0) m_readAt = *changes;
    ++m_version;
    return replaced;
}

std::vector<OpenedGrantPtr> SessionReadModel::patch(std::vector<OpenedGrantPtr> entries,
                                                    const std::vector<std::string>& removed, std::int64_t changes) {
    std::vector<OpenedGrantPtr> gone;
    for (OpenedGrantPtr& entry : entries) {
        const auto it = std::lower_bound(m_order.begin(), m_order.end(), std::string_view(entry->grant.nodeId), byNodeId);
        if (it != m_order.end() && (*it)->grant.nodeId == entry->grant.nodeId) {
            gone.push_back(std::exchange(*it, std::move(entry)));
        } else {
            m_order.insert(it, std::move(entry));
        }
    }
    for (const std::string& nodeId : removed) {
        const auto it = positionIn(m_order, nodeId);
        if (it == m_order.end()) continue;
        gone.push_back(*it);
        m_order.erase(it);
    }
    if (!m_deferred) m_changes = changes;
    m_readAt = changes;
    ++m_version;
    return gone;
}

OpenedGrantPtr SessionReadModel::entry(const std::string& nodeId) const {
    std::size_t slot = 0;
    return entry(nodeId, slot);
}

std::vector<OpenedGrantPtr>::const_iterator SessionReadModel::lowerBound(const std::vector<OpenedGrantPtr>& entries,
                                                                         std::string_view nodeId) {
    return std::lower_bound(entries.begin(), entries.end(), nodeId, byNodeId);
}

std::vector<OpenedGrantPtr>::const_iterator SessionReadModel::positionIn(const std::vector<OpenedGrantPtr>& entries,
                                                                         std::string_view nodeId) {
    const auto it = lowerBound(entries, nodeId);
    return it == entries.end() || (*it)->grant.nodeId != nodeId ? entries.end() : it;
}

OpenedGrantPtr SessionReadModel::entry(const std::string& nodeId, std::size_t& slot) const {
    const auto it = positionIn(m_order, nodeId);
    if (it == m_order.end()) return nullptr;
    slot = static_cast<std::size_t>(it - m_order.begin());
    return *it;
}

const crypto::NodePayload* SessionReadModel::payload(const std::string& nodeId) const {
    const OpenedGrant* entry = find(nodeId);
    return entry != nullptr && entry->payload ? entry->payload.get() : nullptr;
}

void SessionReadModel::clear() noexcept {
    for (const OpenedGrantPtr& entry : m_order) {
        if (entry->key) entry->key->destroy();
    }
    m_order.clear();
    m_changes = -1;
    m_readAt = -1;
    m_deferred = false;
    ++m_version;
}

}  // namespace ostrel
