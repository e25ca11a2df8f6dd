// The per-session read models: refreshing them (in place, or read and opened on the worker
// pool), the session leases that keep a closing session's keys alive until its jobs have
// stopped, and loading the view off the event loop.
#include <QtConcurrent/QtConcurrentRun>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "application/core/async/stack_pages.h"
#include "application/core/memory/allocator_policy.h"
#include "application/core/memory/quiet_memory_return.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/database/read_connection.h"
#include "application/data/repositories/off_thread.h"
#include "application/data/repositories/grant_cache.h"
#include "application/data/repositories/session_closed.h"
#include "application/data/repositories/session_read_models.h"
#include "application/data/repositories/stored_tree_walk.h"
#include "common/stack_wipe.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/common/scope_exit.h"

namespace ostrel {

using crypto::VaultSession;

namespace {

// Rows written since the last refresh that are read again one by one, on the loop, within
// a frame (a new grant costs an X25519); beyond these (a sync round) the whole list is read
// again, off the loop where the caller allows it.
constexpr std::size_t kPatchedRowsMost = 128;

crypto::AsymmetricKeyPair ownedKeyPair(const VaultSession& session) {
    return crypto::AsymmetricKeyPair{session.keyPair().privateKey.clone(), session.keyPair().publicKey};
}

// The jobs here clear their own stacks as they end; other jobs that handled a session's
// secrets may not (a share file's password, an attachment decoded for the window, its
// pixels scaled by Qt on its own pool), and a worker's stack keeps what they spilled there
// (a field's text, a key's JSON) long after they returned. Each worker of the pools
// zero-fills the stretch below its task.
void wipeWorkerStacks() {
    runOnEveryWorker({vaultPool(), foregroundPool(), drawingPool(), QThreadPool::globalInstance()},
                     [] { wipeStackBelow(&dropStackPages); });
}

// How settleReadModel waits for the vault screen's own reads of the model to start: this
// long at a time, at most so many times; and how many turns it takes in all before it
// lets the caller read in place (writes that never stop).
constexpr std::chrono::milliseconds kSettlePatience{50};
constexpr int kSettlePatienceRounds = 20;
constexpr int kSettleRounds = 28;

// A refresh that lets go of at least this many entries (a reload after a sync, the fill-in
// after the first view) hands the freed memory back once they are gone.
constexpr std::size_t kEntriesWorthReturning = 1000;

// Frees the entries let go of on the pool (their keys zero-filled as the last holder lets
// go), then, when they were many, hands the memory back to the system.
QFuture<void> freeEntriesOnPool(std::vector<OpenedGrantPtr> gone) {
    const bool many = gone.size() >= kEntriesWorthReturning;
    return runOnVaultPool([gone = std::move(gone), many]() mutable {
        callWipingStack([&] {
            gone.clear();
            gone.shrink_to_fit();
        });
        if (many) returnFreedMemory(FreedMemory::HeapTops);
    });
}

}  // namespace

SessionClosed::SessionClosed() : VaultStateError("the session was closed") {}

SessionReadModels::SessionReadModels(crypto::VaultCrypto& crypto, VaultDao& dao, OstrelDatabase& db,
                                     ViewAssembler assembleView)
    : m_crypto(crypto),
      m_dao(dao),
      m_db(db),
      m_assembleView(std::move(assembleView)),
      m_cacheWriter(std::make_shared<GrantCacheWriter>(db)) {}

SessionReadModels::~SessionReadModels() {
    // A task awaiting a job wakes on the loop after the job ends, by then perhaps after the
    // repository has gone: the flag it holds tells it so before it touches anything of it.
    for (auto& [id, reads] : m_sessions) {
        reads->cancel->store(true);
        reads->joinAll();
        for (const std::shared_ptr<ReadConnection>& reader : reads->readers) reader->close();
    }
}

SessionReadModels::SessionReads& SessionReadModels::readsFor(const VaultSession& session) {
    auto& slot = m_sessions[session.identityId()];
    if (!slot) slot = std::make_shared<SessionReads>(session.identityId());
    return *slot;
}

const SessionReadModel* SessionReadModels::heldModel(const VaultSession& session) {
    if (session.isDestroyed()) return nullptr;
    const auto reads = m_sessions.find(session.identityId());
    return reads == m_sessions.end() ? nullptr : &reads->second->model;
}

const SessionReadModel* SessionReadModels::find(const VaultSession& session) const {
    const auto reads = m_sessions.find(session.identityId());
    return reads == m_sessions.end() ? nullptr : &reads->second->model;
}

bool SessionReadModels::readModelCold(const VaultSession& session) const {
    const SessionReadModel* model = find(session);
    return model == nullptr || model->grants().empty();
}

const SessionReadModel& SessionReadModels::readModel(const VaultSession& session) {
    // A destroyed session reads nothing, and what was opened for it goes (after the jobs
    // over it have stopped, as when it is closed).
    if (session.isDestroyed()) {
        closeSession(session);
        static const SessionReadModel nothing("");
        return nothing;
    }
    SessionReads& reads = readsFor(session);
    const std::int64_t changes = m_db.changeCount();
    if (reads.model.changes() == changes) return reads.model;
    if (patchModel(session, reads, changes)) return reads.model;
    ++m_modelsReadInPlace;
    // Unchanged rows are compared where the statement holds them; only the rest are copied.
    SessionReadModel::Planner planner(reads.model.grants(), changes);
    m_dao.visitGrantsWithNodes(session.identityId(), "", 0,
                               [&](const VaultDao::GrantWithNodeView& row) { planner.add(row); });
    SessionReadModel::Plan plan = std::move(planner).finish();
    std::vector<OpenedGrantPtr> opened;
    if (!plan.jobs.empty()) {
        crypto::AsymmetricKeyPair pair = ownedKeyPair(session);
        crypto::ScopeExit destroyPair([&] { pair.destroy(); });
        crypto::VaultCrypto worker = m_crypto;
        // The caller (the loop, as a rule) waits for every grant: the opening stands beside
        // it, not below. A vault worker reading in place keeps to its own pool, where any
        // thread it made would start below the loop.
        QThreadPool* pool = vaultPool()->contains(QThread::currentThread()) ? vaultPool() : foregroundPool();
        opened = SessionReadModel::openAll(worker, pair, plan.jobs, nullptr, pool, &session.grantCacheKey());
    }
    std::vector<grant_cache::Entry> toCache;
    SessionReadModel::takeCacheEntries(plan.jobs, toCache);
    reads.model.adopt(std::move(plan), std::move(opened));
    // Whoever read in place is waiting for what it asked: the entries go with the next
    // refresh (or a patch), not beside the work that follows this read.
    keepInCache(reads, std::move(toCache), true);
    return reads.model;
}

const SessionReadModel& SessionReadModels::placedModel(const VaultSession& session) {
    if (!session.isDestroyed()) {
        const SessionReads& reads = readsFor(session);
        if (reads.model.readAt() >= 0 && reads.model.readAt() == m_db.changeCount()) return reads.model;
    }
    return readModel(session);
}

bool SessionReadModels::patchModel(const VaultSession& session, SessionReads& reads, std::int64_t changes, bool cacheLater) {
    // A write the repository made since the last refresh (a new secret, an edit) names its
    // rows: reading those again keeps the first query after it from reading the whole vault
    // on the loop.
    if (reads.model.changes() < 0) return false;
    std::optional<std::vector<std::string>> written = m_db.nodesWrittenSince(reads.model.changes());
    if (!written) return false;
    std::sort(written->begin(), written->end());
    written->erase(std::unique(written->begin(), written->end()), written->end());
    if (written->size() > kPatchedRowsMost) return false;

    std::vector<OpenedGrantPtr> entries;
    std::vector<std::string> removed;
    std::vector<grant_cache::Entry> toCache;
    crypto::AsymmetricKeyPair pair = ownedKeyPair(session);
    crypto::ScopeExit destroyPair([&] { pair.destroy(); });
    for (const std::string& nodeId : *written) {
        std::optional<crypto::GrantRecord> grant = m_dao.readGrant(session.identityId(), nodeId);
        if (!grant) {
            removed.push_back(nodeId);
            continue;
        }
        std::optional<crypto::NodeRecord> row = m_dao.readNode(nodeId);
        const OpenedGrant* held = reads.model.find(nodeId);
        const bool sameGrant = held != nullptr && held->grant.matches(*grant);
        const bool sameRow = held != nullptr && held->row.has_value() == row.has_value() &&
                             (!row || held->row->matches(row->sealed));
        if (sameGrant && sameRow && !held->deferred) continue;
        SessionReadModel::Job job{std::move(*grant), std::move(row), std::nullopt, std::nullopt, false};
        if (sameGrant) {
            // Only the node changed: the grant's meta and key stand.
            job.knownMeta = held->meta;
            job.knownOpened = held->opened;
            if (held->key) job.knownKey = held->key->clone();
            job.knownGrant = held->grant;
            if (sameRow) job.knownRow = held->row;
        }
        entries.push_back(SessionReadModel::openOne(m_crypto, pair, job, &session.grantCacheKey()));
        if (job.toCache) toCache.push_back(std::move(*job.toCache));
    }
    reads.lease(freeOnPool(reads.model.patch(std::move(entries), removed, changes)));
    keepInCache(reads, std::move(toCache), cacheLater);
    return true;
}

namespace {

using Opened = std::vector<OpenedGrantPtr>;

// What a batch of jobs leaves once opened: its entries, and the cache entries of the grants
// it opened the slow way.
struct OpenedBatch {
    Opened opened;
    std::vector<grant_cache::Entry> toCache;
};

// What a refresh hands back: the model's entries and, for a first view, the view of them.
struct RefreshDone {
    std::shared_ptr<SessionReadModel::Refreshed> refreshed;
    std::shared_ptr<ProfileView> view;
};

// Where the parts of a split read start: node ids are 32 hex digits drawn at random, so
// parts split on the first digit hold about as many rows each. An id of any other form
// still falls in exactly one part; that part is only the larger for it.
std::vector<std::string> partStarts(std::size_t parts) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<std::string> starts{""};
    for (std::size_t i = 1; i < parts; ++i) starts.emplace_back(1, kDigits[i * 16 / parts]);
    return starts;
}

// Another part of the read failed: this one stops where it is.
struct PartStopped {};

// What a refresh reads and opens off the loop, everything owned: the rows are read in parts,
// side by side, each through a read-only connection of the session's in one statement, the
// first on the worker that runs the job and the others on workers of the same pool. All of
// them read one snapshot of the vault (ReadConnection::readTogether), at least as new as
// the change count taken before the job started. Each part hands the rows that need
// opening, a batch at a time, to other workers while it reads on.
struct RefreshJob {
    std::vector<std::shared_ptr<ReadConnection>> readers;
    std::string credentialId;
    // The entries held when the refresh started (never changed once made).
    std::vector<OpenedGrantPtr> held;
    std::int64_t changes = -1;
    crypto::VaultCrypto opener;
    std::shared_ptr<crypto::AsymmetricKeyPair> pair;
    // A copy of the session's grant cache key, destroyed with the pair.
    std::shared_ptr<crypto::SecureBytes> cacheKey;
    std::shared_ptr<std::atomic<bool>> cancel;
    bool deferUnshown = false;
    std::size_t batchRows = 1;
    // Where the parts are read and the batches open: the pool this job runs on.
    QThreadPool* pool = nullptr;
    // Set for a first view: the view is assembled here, right after the model.
    SessionReadModels::ViewAssembler assembleView;

    // What one part read: its plan (job indexes counted within the part), what its jobs
    // opened in that order, and the cache entries they left.
    struct Part {
        std::vector<OpenedGrantPtr> held;
        SessionReadModel::Plan plan;
        Opened opened;
        std::vector<grant_cache::Entry> toCache;
    };

    RefreshDone operator()() {
        // The key pair goes once every batch that opens with it has stopped (declared
        // first, so destroyed last).
        crypto::ScopeExit destroyPair([this] {
            pair->destroy();
            cacheKey->destroy();
        });
        const std::vector<std::string> starts = partStarts(readers.size());
        std::vector<Part> parts(readers.size());
        // Each part compares the entries held in its own stretch of ids (both in id order).
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto from = SessionReadModel::lowerBound(held, starts[i]);
            const auto to = i + 1 < starts.size() ? SessionReadModel::lowerBound(held, starts[i + 1]) : held.end();
            parts[i].held.assign(from, to);
        }
        held.clear();

        std::mutex failing;
        std::exception_ptr failure;
        std::atomic<bool> stop = false;
        const auto readPart = [&](std::size_t i, SQLite::Database& connection) {
            try {
                readPartOn(connection, starts, i, parts[i], stop);
            } catch (const PartStopped&) {
                // Nothing to keep: the part that failed has recorded its failure, which the
                // job throws once every part has stopped.
            } catch (...) {
                const std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
                stop = true;
            }
        };
        ReadConnection::readTogether(readers, [&](const std::vector<SQLite::Database*>& connections) {
            std::vector<QFuture<void>> others;
            for (std::size_t i = 1; i < connections.size(); ++i) {
                others.push_back(runOnPool(pool, [&readPart, i, connection = connections[i]] {
                    callWipingStack([&] { readPart(i, *connection); });
                }));
            }
            readPart(0, *connections[0]);
            waitGivingPlace([&] {
                for (QFuture<void>& other : others) other.waitForFinished();
            });
        });
        if (failure) std::rethrow_exception(failure);

        // The parts in id order make the whole: their job indexes follow one another.
        SessionReadModel::Plan plan;
        plan.changes = changes;
        Opened opened;
        std::vector<grant_cache::Entry> toCache;
        std::size_t rows = 0;
        std::size_t count = 0;
        for (const Part& part : parts) {
            rows += part.plan.kept.size();
            count += part.opened.size();
        }
        plan.kept.reserve(rows);
        plan.jobIndex.reserve(rows);
        opened.reserve(count);
        for (Part& part : parts) {
            const std::size_t offset = opened.size();
            std::move(part.plan.kept.begin(), part.plan.kept.end(), std::back_inserter(plan.kept));
            for (const std::optional<std::size_t>& index : part.plan.jobIndex) {
                plan.jobIndex.push_back(index ? std::optional<std::size_t>(*index + offset) : std::nullopt);
            }
            std::move(part.opened.begin(), part.opened.end(), std::back_inserter(opened));
            std::move(part.toCache.begin(), part.toCache.end(), std::back_inserter(toCache));
            part = Part();
        }
        auto refreshed = std::make_shared<SessionReadModel::Refreshed>(
            SessionReadModel::assemble(std::move(plan), std::move(opened)));
        refreshed->toCache = std::move(toCache);
        std::shared_ptr<ProfileView> view;
        if (assembleView) view = assembleView(refreshed->order, cancel.get());
        return RefreshDone{std::move(refreshed), std::move(view)};
    }

    // Reads the rows of part `i` (ids from starts[i] up to the next start) and opens those
    // that need it, a batch at a time on other workers while it reads on.
    void readPartOn(SQLite::Database& connection, const std::vector<std::string>& starts, std::size_t i, Part& part,
                    const std::atomic<bool>& stop) {
        std::vector<std::shared_ptr<OpenedBatch>> batches;
        std::vector<QFuture<void>> opening;
        const auto waitForBatches = [&] {
            waitGivingPlace([&] {
                for (QFuture<void>& batch : opening) batch.waitForFinished();
            });
            opening.clear();
        };
        crypto::ScopeExit stopped(waitForBatches);
        const auto openBatch = [&](SessionReadModel::Jobs taken) {
            if (taken.empty()) return;
            auto jobs = std::make_shared<SessionReadModel::Jobs>(std::move(taken));
            auto slot = std::make_shared<OpenedBatch>();
            opening.push_back(runOnPool(pool, [worker = opener, pair = pair, cacheKey = cacheKey,
                                               jobs, slot, cancel = cancel, pool = pool]() mutable {
                callWipingStack([&] {
                    slot->opened = SessionReadModel::openAll(worker, *pair, *jobs, cancel.get(),
                                                             pool, cacheKey.get());
                    // The batch's jobs (the rows' copies) go as soon as they are opened, while
                    // the reading goes on and takes their room for the next rows. Kept to the
                    // end, ten thousand of them were freed between the entries opened since,
                    // a kilobyte apiece, and the unlocked program stayed 10 MB larger.
                    SessionReadModel::takeCacheEntries(*jobs, slot->toCache);
                    jobs.reset();
                });
            }));
            batches.push_back(std::move(slot));
        };
        SessionReadModel::Planner planner(std::move(part.held), changes);
        std::size_t unbatched = 0;
        const std::optional<std::string> before =
            i + 1 < starts.size() ? std::optional<std::string>(starts[i + 1]) : std::nullopt;
        VaultDao::visitGrantRangeWithNodesOn(connection, credentialId, starts[i], before,
                                             [&](const VaultDao::GrantWithNodeView& row) {
                                                 if (cancel->load(std::memory_order_relaxed)) throw SessionClosed();
                                                 if (stop.load(std::memory_order_relaxed)) throw PartStopped();
                                                 planner.add(row);
                                                 if (++unbatched < batchRows) return;
                                                 unbatched = 0;
                                                 openBatch(markedJobs(planner.takeJobs()));
                                             });
        SessionReadModel::Plan plan = std::move(planner).finish();
        markedJobs(plan.jobs);
        // A copy of its own: the other parts open their last rows with theirs at the same time.
        crypto::VaultCrypto worker = opener;
        Opened last = SessionReadModel::openAll(worker, *pair, plan.jobs, cancel.get(), pool, cacheKey.get());
        waitForBatches();
        for (const std::shared_ptr<OpenedBatch>& batch : batches) {
            std::move(batch->toCache.begin(), batch->toCache.end(), std::back_inserter(part.toCache));
        }
        SessionReadModel::takeCacheEntries(plan.jobs, part.toCache);
        std::size_t count = last.size();
        for (const std::shared_ptr<OpenedBatch>& batch : batches) count += batch->opened.size();
        part.opened.reserve(count);
        for (const std::shared_ptr<OpenedBatch>& batch : batches) {
            std::move(batch->opened.begin(), batch->opened.end(), std::back_inserter(part.opened));
        }
        std::move(last.begin(), last.end(), std::back_inserter(part.opened));
        part.plan = std::move(plan);
    }

    SessionReadModel::Jobs& markedJobs(SessionReadModel::Jobs& jobs) const {
        if (deferUnshown) {
            for (SessionReadModel::Job& job : jobs) job.deferUnshown = true;
        }
        return jobs;
    }
    SessionReadModel::Jobs markedJobs(SessionReadModel::Jobs&& jobs) const { return std::move(markedJobs(jobs)); }
};

}  // namespace

QCoro::Task<void> SessionReadModels::refreshReadModel(const VaultSession& session, RefreshFor asker) {
    if (session.isDestroyed()) throw crypto::KeyDestroyedError();
    readsFor(session);
    std::shared_ptr<SessionReads> reads = m_sessions.at(session.identityId());
    RefreshRule rule(asker);
    // One refresh at a time: right after an unlock the first view, the profiles and the
    // fill-in behind the first rows each asked for one, and every one of them opened the
    // whole vault again beside the others. A later one waits, then opens what is left.
    // The caller needs the rows as they stood when it asked, which any refresh begun since
    // covers: every request made while one runs folds into the one refresh that follows
    // it. A sync writing batch after batch asked for one per batch, and each of them read
    // the whole vault again in turn while the batches went on being written.
    const std::int64_t asked = m_db.changeCount();
    while (reads->refreshing.isRunning()) {
        QFuture<void> underWay = reads->refreshing;
        {
            // Counted only while it waits: one that ends folded into the refresh it waited
            // for leaves no mark on the refreshes after it.
            const bool counted = rule.countsAsWaitingSync();
            if (counted) ++reads->syncsWaiting;
            crypto::ScopeExit waited([&] {
                if (counted) --reads->syncsWaiting;
            });
            co_await underWay;
        }
        if (reads->cancel->load()) throw SessionClosed();
        if (reads->model.changes() >= asked) {
            // Folded into that one: entries it held back go as they would with this one's own.
            if (rule.releasesHeldEntries()) keepInCache(*reads, {});
            co_return;
        }
    }
    rule = rule.joinedBy(reads->syncsWaiting);
    if (rule.releasesHeldEntries()) keepInCache(*reads, {});
    const std::int64_t changes = m_db.changeCount();
    if (reads->model.changes() == changes) co_return;
    if (rule.defersUnshown() && reads->model.hasDeferred() && reads->placedAt == changes) co_return;
    if (patchModel(session, *reads, changes, rule.patchHoldsEntries())) co_return;
    QCoro::Task<void> reading = readAndTakeIn(session, std::move(reads), rule, changes);
    co_await std::move(reading);
}

QCoro::Task<void> SessionReadModels::readAndTakeIn(const VaultSession& session, std::shared_ptr<SessionReads> reads,
                                                   RefreshRule rule, std::int64_t changes) {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    reads->refreshing = done->future();
    crypto::ScopeExit finished([done] { done->finish(); });

    // Nothing of the vault's rows is read on the loop: ten thousand rows read, compared
    // and copied here held it for a couple of hundred milliseconds, a few at a time, just
    // when the first rows were to be shown. The loop starts the job and takes its result
    // in. Every row the job reads was committed by the time `changes` was taken (a write
    // made on a worker holds the connection the count is read through until it commits),
    // so the model is up to date at that count whatever was written meanwhile; what was
    // is read again by the next refresh, as rows written after it.
    ++m_modelsReadOffLoop;
    const std::uint64_t planned = reads->model.version();
    std::shared_ptr<std::atomic<bool>> cancel = reads->cancel;
    QThreadPool* pool = rule.atLoopPriority() ? foregroundPool() : vaultPool();
    const std::size_t parts = rule.readParts(m_readParts);
    while (reads->readers.size() < parts) reads->readers.push_back(m_db.openReader());
    RefreshJob job{{reads->readers.begin(), reads->readers.begin() + static_cast<std::ptrdiff_t>(parts)},
                   session.identityId(),
                   reads->model.grants(),
                   changes,
                   m_crypto,
                   std::make_shared<crypto::AsymmetricKeyPair>(ownedKeyPair(session)),
                   std::make_shared<crypto::SecureBytes>(session.grantCacheKey().clone()),
                   cancel,
                   rule.defersUnshown(),
                   m_openBatchRows,
                   pool,
                   {}};
    if (rule.defersUnshown()) {
        // Keys pass through the worker's stack as the view clones them: cleared as it ends.
        job.assembleView = [assemble = m_assembleView](const Opened& entries, const std::atomic<bool>* cancelled) {
            return callWipingStack([&] { return assemble(entries, cancelled); });
        };
    }
    QCoro::Task<RefreshDone> running =
        runOffThreadOn(pool, std::move(job), [reads](const QFuture<void>& started) { reads->lease(started); });
    RefreshDone outcome = co_await std::move(running);
    std::shared_ptr<SessionReadModel::Refreshed> refreshed = std::move(outcome.refreshed);
    // Closed meanwhile: the model was cleared and nothing opened may go back into it.
    if (cancel->load()) throw SessionClosed();
    // Taken in on the loop, unless the model moved on meanwhile (a refresh in place that
    // ran while this one waited is at least as new).
    const bool taken = reads->model.version() == planned;
    const bool placedOnly = refreshed->deferred;
    std::vector<grant_cache::Entry> toCache = std::move(refreshed->toCache);
    std::vector<OpenedGrantPtr> gone =
        taken ? reads->model.install(std::move(*refreshed)) : std::move(refreshed->order);
    // Every row placed as of `changes`, only the unshown ones left unopened: a first view
    // that waited for this one needs no other.
    if (taken && placedOnly) reads->placedAt = changes;
    // A first view assembled beside an older model goes with it (freed on the pool below).
    std::shared_ptr<ProfileView> firstView = std::exchange(reads->firstView, nullptr);
    if (taken && outcome.view) {
        reads->firstView = std::move(outcome.view);
        reads->firstViewOf = reads->model.version();
    } else if (outcome.view) {
        firstView = std::move(outcome.view);
    }
    if (firstView) reads->lease(freeOnPool(std::move(firstView)));
    // What is let go of is freed on the pool: after a first view, the ten thousand entries
    // the fill-in replaces would hold the loop for milliseconds. Their keys are zero-filled
    // there as the last holder lets go, in a job the session's close waits for.
    reads->lease(freeEntriesOnPool(std::move(gone)));
    keepInCache(*reads, std::move(toCache), rule.holdsOwnEntries());
}

void SessionReadModels::keepInCache(SessionReads& reads, std::vector<grant_cache::Entry> entries, bool later) {
    if (reads.toCache.empty()) {
        reads.toCache = std::move(entries);
    } else {
        std::move(entries.begin(), entries.end(), std::back_inserter(reads.toCache));
    }
    if (later || reads.toCache.empty()) return;
    m_cacheWriter->add(std::exchange(reads.toCache, {}), reads.cancel);
}

void SessionReadModels::waitForGrantCache() {
    // Entries held back for a first view's sake go now.
    for (auto& [id, reads] : m_sessions) keepInCache(*reads, {});
    m_cacheWriter->writeAll();
}

QCoro::Task<void> SessionReadModels::settleReadModel(const VaultSession& session) {
    for (int round = 0; round < kSettleRounds; ++round) {
        // A session gone meanwhile reads nothing: there is nothing to wait for.
        if (session.isDestroyed()) co_return;
        readsFor(session);
        std::shared_ptr<SessionReads> reads = m_sessions.at(session.identityId());
        // Whoever waits for the model to settle goes on once the refresh under way has ended.
        if (reads->refreshing.isRunning()) {
            QFuture<void> underWay = reads->refreshing;
            co_await underWay;
            continue;
        }
        const std::int64_t changes = m_db.changeCount();
        if (reads->model.readAt() == changes) co_return;
        // Right after an unlock the vault screen's first view reads the model (its secrets
        // left unopened, for its rows' sake): a refresh of ours begun first would make it
        // wait, one begun meanwhile would read every row twice.
        const bool cold = reads->model.readAt() < 0;
        if (round < kSettlePatienceRounds && cold) {
            QCoro::Task<> pause = QCoro::sleepFor(kSettlePatience);
            co_await std::move(pause);
            continue;
        }
        try {
            // As the first view reads it, when nothing was read yet.
            QCoro::Task<void> refresh =
                refreshReadModel(session, cold || reads->model.hasDeferred() ? RefreshFor::firstView : RefreshFor::window);
            co_await std::move(refresh);
        } catch (const SessionClosed&) {
            co_return;
        }
    }
}

QCoro::Task<void> SessionReadModels::refreshTreeIndex(const VaultSession& session) {
    QCoro::Task<void> refresh = refreshReadModel(session);
    co_await std::move(refresh);
    if (session.isDestroyed()) throw crypto::KeyDestroyedError();
    const auto found = m_sessions.find(session.identityId());
    if (found == m_sessions.end()) throw SessionClosed();
    std::shared_ptr<SessionReads> reads = found->second;
    const std::uint64_t version = reads->model.version();
    if (reads->treeIndex && reads->treeIndex->version() == version) co_return;
    if (reads->model.grants().size() <= m_indexInPlaceMost) {
        reads->treeIndex = std::make_shared<const StoredTreeIndex>(reads->model, readableRoots(reads->model.grants()));
        co_return;
    }
    // The pool walks the entries it holds (never changed once made) while the model may
    // move on, and lets go of them there (their keys zero-filled if the job was the last
    // holder), in a job the session's close waits for. The index comes back through its
    // slot, not as the future's result, which the lease would keep.
    auto entries = std::make_shared<std::vector<OpenedGrantPtr>>(reads->model.grants());
    auto slot = std::make_shared<std::shared_ptr<const StoredTreeIndex>>();
    std::shared_ptr<std::atomic<bool>> cancel = reads->cancel;
    QFuture<void> future = runOnVaultPool([entries = std::move(entries), slot, version]() mutable {
        callWipingStack([&] {
            const std::shared_ptr<std::vector<OpenedGrantPtr>> held = std::move(entries);
            *slot = std::make_shared<const StoredTreeIndex>(*held, readableRoots(*held), version);
        });
    });
    reads->lease(future);
    co_await future;
    if (cancel->load()) throw SessionClosed();
    // Its pointers are the model's own entries only while the model stands where it was;
    // a model that moved on meanwhile builds its index again when next asked. The index
    // let go of is freed on the pool: ten thousand listings freed here cost the loop too.
    std::shared_ptr<const StoredTreeIndex> gone = std::move(*slot);
    if (reads->model.version() == version) std::swap(gone, reads->treeIndex);
    reads->lease(freeOnPool(std::move(gone)));
}

QCoro::Task<ProfileView> SessionReadModels::loadView(const VaultSession& session, RefreshFor asker,
                                                     QThreadPool* pool) {
    QCoro::Task<void> refresh = refreshReadModel(session, asker);
    co_await std::move(refresh);
    const bool firstView = asker == RefreshFor::firstView;
    std::shared_ptr<SessionReads> reads = m_sessions.at(session.identityId());
    if (std::shared_ptr<ProfileView> prepared = std::exchange(reads->firstView, nullptr)) {
        if (firstView && reads->firstViewOf == reads->model.version()) {
            if (prepared->nodes().size() >= kEntriesWorthReturning) {
                static_cast<void>(runOnVaultPool([] { returnFreedMemory(FreedMemory::HeapTops); }));
            }
            co_return std::move(*prepared);
        }
        reads->lease(freeOnPool(std::move(prepared)));
    }
    ++m_viewsAssembledApart;
    // The view is assembled on the pool too, over the entries (never changed once made):
    // copying ten thousand payloads would hold the loop for more than a frame.
    std::vector<OpenedGrantPtr> entries = reads->model.grants();
    std::shared_ptr<std::atomic<bool>> cancel = reads->cancel;
    // The view holds keys, which only move: it comes back behind a pointer.
    QFuture<std::shared_ptr<ProfileView>> future =
        runOnPool(pool, [entries = std::move(entries), cancel, assemble = m_assembleView]() {
            return callWipingStack([&] { return assemble(entries, cancel.get()); });
        });
    reads->lease(future);
    std::shared_ptr<ProfileView> view = co_await future;
    if (cancel->load()) throw SessionClosed();
    // Opening and assembling thousands of nodes on the workers left their heaps holding
    // as much again in rows, parsed text and jobs, all freed by now: handed back once the
    // view is out, so the rows it makes do not wait for it.
    if (view->nodes().size() >= kEntriesWorthReturning) {
        static_cast<void>(runOnVaultPool([] { returnFreedMemory(FreedMemory::HeapTops); }));
    }
    co_return std::move(*view);
}

void SessionReadModels::takeWritten(const VaultSession& session, std::vector<OpenedGrantPtr> entries,
                             std::optional<std::int64_t> changes, const std::vector<std::size_t>& heldSlots) {
    if (session.isDestroyed()) return;
    const auto reads = m_sessions.find(session.identityId());
    if (reads == m_sessions.end()) return;
    // The entries replaced are freed on the pool: a thousand payloads freed here would hold
    // the loop for milliseconds. Their keys are zero-filled there as the last holder lets
    // go, in a job the session's close waits for.
    std::vector<OpenedGrantPtr> replaced = reads->second->model.replace(std::move(entries), changes, heldSlots);
    reads->second->lease(freeOnPool(std::move(replaced)));
}

const StoredTreeIndex& SessionReadModels::treeIndex(const VaultSession& session) {
    const SessionReadModel& model = readModel(session);
    SessionReads& reads = readsFor(session);
    if (!reads.treeIndex || reads.treeIndex->version() != model.version()) {
        reads.treeIndex = std::make_shared<const StoredTreeIndex>(model, readableRoots(model.grants()));
        ++m_indexesBuiltInPlace;
    }
    return *reads.treeIndex;
}

std::vector<const OpenedGrant*> SessionReadModels::reachedNodes(const VaultSession& session) {
    // Right after an archiving, say, the index is out of date; a deletion that follows would
    // otherwise index every listing of the vault to ask about the few it deletes.
    const SessionReadModel& model = readModel(session);
    const SessionReads& reads = readsFor(session);
    if (reads.treeIndex && reads.treeIndex->version() == model.version()) return reads.treeIndex->walkOrder();
    return storedTreeWalk(model, readableRoots(model.grants()));
}

void SessionReadModels::closeSession(const VaultSession& session) {
    const auto it = m_sessions.find(session.identityId());
    if (it == m_sessions.end()) return;
    std::shared_ptr<SessionReads> reads = it->second;
    m_sessions.erase(it);
    // Every job stops at its next item; they are joined before any key goes.
    reads->cancel->store(true);
    reads->joinAll();
    reads->firstView.reset();
    for (const std::shared_ptr<ReadConnection>& reader : reads->readers) reader->close();
    reads->model.clear();
    // What the rows opened here on the loop (a refresh in place, a patch) left on its stack.
    wipeStackBelow(&dropStackPages);
    wipeWorkerStacks();
    // The model's memory goes back to the system, off the loop, once what the lock drops
    // with it (the tree's cache, the screens) has been freed too; nothing waits for it.
    returnFreedMemoryWhenQuiet();
}

std::vector<std::shared_ptr<ReadConnection>> SessionReadModels::readersOf(const VaultSession& session) const {
    const auto it = m_sessions.find(session.identityId());
    return it == m_sessions.end() ? std::vector<std::shared_ptr<ReadConnection>>{} : it->second->readers;
}

std::size_t SessionReadModels::defaultReadParts() {
    return static_cast<std::size_t>(std::clamp(foregroundPool()->maxThreadCount(), 1, 2));
}

void SessionReadModels::SessionReads::joinAll() {
    for (QFuture<void>& job : jobs) job.waitForFinished();
    jobs.clear();
}

}  // namespace ostrel
