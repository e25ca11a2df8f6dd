#include "application/data/repositories/session_read_model.h"

#include <QtConcurrent/QtConcurrentMap>

#include <exception>
#include <numeric>

#include "application/data/repositories/grant_boxes.h"
#include "crypto/vault/vault_crypto.h"

namespace ostrel {

namespace {

// Jobs handed to one worker at a time: enough to keep the pool's overhead small, few
// enough that every core gets a share.
constexpr std::size_t kJobsPerTask = 64;

bool sameRow(const std::optional<crypto::NodeRecord>& a, const std::optional<crypto::NodeRecord>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || a->sealed == b->sealed;
}

}  // namespace

namespace {

SessionReadModel::Plan planAgainst(const SessionReadModel::Index& byNode, std::vector<VaultDao::GrantWithNode> rows,
                                   std::int64_t changes) {
    using Plan = SessionReadModel::Plan;
    using Job = SessionReadModel::Job;
    Plan plan;
    plan.changes = changes;
    plan.kept.reserve(rows.size());
    plan.jobIndex.reserve(rows.size());
    for (VaultDao::GrantWithNode& row : rows) {
        const auto held = byNode.find(row.grant.nodeId);
        const OpenedGrant* previous = held == byNode.end() ? nullptr : held->second.get();
        if (previous != nullptr && previous->grant == row.grant) {
            // The grant is the same: its meta and key stand; the node needs opening again
            // only when its row changed (or appeared).
            if (sameRow(previous->row, row.node)) {
                plan.kept.push_back(held->second);
                plan.jobIndex.emplace_back(std::nullopt);
                continue;
            }
            Job job{std::move(row.grant), std::move(row.node), previous->meta, std::nullopt, previous->opened};
            if (previous->key) job.knownKey = previous->key->clone();
            plan.kept.emplace_back();
            plan.jobIndex.emplace_back(plan.jobs.size());
            plan.jobs.push_back(std::move(job));
            continue;
        }
        plan.kept.emplace_back();
        plan.jobIndex.emplace_back(plan.jobs.size());
        plan.jobs.push_back(Job{std::move(row.grant), std::move(row.node), std::nullopt, std::nullopt, false});
    }
    return plan;
}

}  // namespace

SessionReadModel::Plan SessionReadModel::plan(std::vector<VaultDao::GrantWithNode> rows, std::int64_t changes) const {
    return planAgainst(m_byNode, std::move(rows), changes);
}

SessionReadModel::Plan SessionReadModel::planOver(const std::vector<OpenedGrantPtr>& held,
                                                  std::vector<VaultDao::GrantWithNode> rows, std::int64_t changes) {
    Index byNode;
    byNode.reserve(held.size());
    for (const OpenedGrantPtr& entry : held) byNode.emplace(entry->grant.nodeId, entry);
    return planAgainst(byNode, std::move(rows), changes);
}

OpenedGrantPtr SessionReadModel::openOne(crypto::VaultCrypto& crypto, const crypto::AsymmetricKeyPair& keyPair,
                                         Job& job) {
    auto entry = std::make_shared<OpenedGrant>();
    entry->grant = std::move(job.grant);
    if (job.knownMeta) {
        entry->opened = job.knownOpened;
        entry->meta = std::move(*job.knownMeta);
        entry->key = std::move(job.knownKey);
    } else {
        try {
            grant_boxes::Opened opened = grant_boxes::open(crypto.backend(), keyPair, entry->grant);
            entry->opened = true;
            entry->meta = std::move(opened.meta);
            entry->key = std::move(opened.key);
        } catch (const std::exception&) {
            entry->opened = false;
        }
    }
    entry->row = std::move(job.row);
    if (entry->key && entry->row) {
        try {
            entry->payload = crypto.openNode(*entry->key, *entry->row);
        } catch (const std::exception&) {
            entry->payload.reset();
        }
    }
    return entry;
}

std::vector<OpenedGrantPtr> SessionReadModel::openAll(crypto::VaultCrypto& crypto,
                                                      const crypto::AsymmetricKeyPair& keyPair, std::vector<Job>& jobs,
                                                      const std::atomic<bool>* cancel) {
    std::vector<OpenedGrantPtr> opened(jobs.size());
    const std::size_t tasks = (jobs.size() + kJobsPerTask - 1) / kJobsPerTask;
    std::vector<std::size_t> starts(tasks);
    std::iota(starts.begin(), starts.end(), std::size_t{0});
    const auto run = [&](std::size_t task) {
        const std::size_t end = std::min(jobs.size(), (task + 1) * kJobsPerTask);
        for (std::size_t i = task * kJobsPerTask; i < end; ++i) {
            if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return;
            opened[i] = openOne(crypto, keyPair, jobs[i]);
        }
    };
    if (tasks <= 1) {
        for (std::size_t task = 0; task < tasks; ++task) run(task);
    } else {
        QtConcurrent::blockingMap(starts, run);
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
            refreshed.order.push_back(std::move(made));
        } else {
            refreshed.order.push_back(std::move(plan.kept[i]));
        }
    }
    refreshed.byNode.reserve(refreshed.order.size());
    for (const OpenedGrantPtr& entry : refreshed.order) refreshed.byNode.emplace(entry->grant.nodeId, entry);
    // An interrupted refresh is not a refresh: the next one reads the rows again.
    refreshed.changes = complete ? plan.changes : -1;
    return refreshed;
}

void SessionReadModel::install(Refreshed&& refreshed) {
    // Entries no longer held go; their keys are zero-filled when the last holder lets go.
    m_order = std::move(refreshed.order);
    m_byNode = std::move(refreshed.byNode);
    m_changes = refreshed.changes;
    ++m_version;
}

const OpenedGrant* SessionReadModel::find(const std::string& nodeId) const {
    const auto it = m_byNode.find(nodeId);
    return it == m_byNode.end() ? nullptr : it->second.get();
}

const crypto::NodePayload* SessionReadModel::payload(const std::string& nodeId) const {
    const OpenedGrant* entry = find(nodeId);
    return entry != nullptr && entry->payload ? &*entry->payload : nullptr;
}

void SessionReadModel::clear() noexcept {
    for (auto& [id, entry] : m_byNode) {
        if (entry->key) entry->key->destroy();
    }
    m_byNode.clear();
    m_order.clear();
    m_changes = -1;
    ++m_version;
}

}  // namespace ostrel
