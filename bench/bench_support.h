// What several benchmark programs share: awaiting a task on the event loop while timing
// the longest time the loop went without a turn, the floor every view is measured
// against (a credential's own node rows with their keys in hand, to be opened bare), and
// a filled vault copied to a second device's folder.
#pragma once

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <unistd.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/database/vault_dao.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/node_record.h"
#include "crypto/vault/vault_crypto.h"
#include "crypto/vault/vault_session.h"
#include "domain/keys/key_types.h"

namespace ostrel::bench {

// CPU time this thread has used, in nanoseconds. On a machine whose cores are all busy a
// wall-clock gap also counts the time the loop thread waited for a core; the CPU time it
// spent between two turns is the loop's own work.
inline std::int64_t threadCpuNs() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
#else
    return 0;
#endif
}

// The process's high-water mark of resident memory, in KiB.
inline long highWaterKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// The process's resident set now, in bytes (0 where /proc does not tell).
inline std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    unsigned long size = 0;
    unsigned long resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Runs the event loop until the task is done and returns its result. When asked, the
// longest gap between two turns of the loop (a 1 ms timer ticks throughout) is written
// to longestGapMs, and the most CPU time the loop thread spent between two turns to
// longestHoldCpuMs, both in milliseconds.
template <typename T>
T await(QCoro::Task<T> task, double* longestGapMs = nullptr, double* longestHoldCpuMs = nullptr) {
    using Held = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Held> result;
    QEventLoop loop;
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    std::int64_t lastCpu = threadCpuNs();
    std::int64_t longestCpu = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        const std::int64_t cpu = threadCpuNs();
        longestCpu = std::max(longestCpu, cpu - lastCpu);
        lastCpu = cpu;
    });
    tick.start();
    // The gap is closed when the task completes: whatever the loop runs after that, before
    // it returns here (work the task left queued), is not the task's.
    const auto finish = [&] {
        longest = std::max(longest, clock.nsecsElapsed() - last);
        longestCpu = std::max(longestCpu, threadCpuNs() - lastCpu);
        tick.stop();
        done = true;
        loop.quit();
    };
    auto runner = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace(true);
        } else {
            T value = co_await std::move(task);
            result.emplace(std::move(value));
        }
        finish();
    }();
    if (!done) loop.exec();
    if (longestGapMs != nullptr) *longestGapMs = static_cast<double>(longest) / 1e6;
    if (longestHoldCpuMs != nullptr) *longestHoldCpuMs = static_cast<double>(longestCpu) / 1e6;
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The longest time the event loop went without a turn, and the most CPU time its thread
// spent between two turns (a wall gap far above it is time the thread waited for a core).
struct LoopGaps {
    double wallMs = 0;
    double cpuMs = 0;

    LoopGaps worst(const LoopGaps& other) const {
        return {std::max(wallMs, other.wallMs), std::max(cpuMs, other.cpuMs)};
    }
};

// Turns the loop (with up to 1 ms of waiting each time) until `done`, timing every turn.
template <class Done>
LoopGaps loopGapsUntil(Done done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    std::int64_t lastCpu = threadCpuNs();
    LoopGaps gaps;
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 now = clock.nsecsElapsed();
        const std::int64_t cpu = threadCpuNs();
        gaps.wallMs = std::max(gaps.wallMs, static_cast<double>(now - last) / 1e6);
        gaps.cpuMs = std::max(gaps.cpuMs, static_cast<double>(cpu - lastCpu) / 1e6);
        last = now;
        lastCpu = cpu;
    }
    return gaps;
}

// The event loop left idle for `ms` with the same 1 ms tick the loop-gap figures use: the
// gaps the platform itself makes (another process or a virtual machine's host taking the
// core), which a longest gap measured over as long a time is read against.
struct IdleGaps {
    double longestMs = 0;
    int over16Ms = 0;
};
// The longest time a thread of the process that does nothing but sleep half a
// millisecond went without waking, since the last reset: how long the platform stopped the
// whole process (on this machine's virtual machine, 10-16 ms now and then while every core
// is busy). A loop gap no longer than it is not the loop's own. Started on first use; it
// keeps to itself while nobody reads it.
class StallWatch {
public:
    static StallWatch& instance() {
        static StallWatch* const watch = new StallWatch;  // its thread outlives main()
        return *watch;
    }
    void reset() {
        m_longestNs.store(0);
        m_watching.store(true);
    }
    // The longest stall since reset(); stops watching until the next reset.
    double takeLongestMs() {
        m_watching.store(false);
        return static_cast<double>(m_longestNs.load()) / 1e6;
    }

private:
    StallWatch() {
        std::thread([this] {
            using Clock = std::chrono::steady_clock;
            Clock::time_point last = Clock::now();
            for (;;) {
                const bool watching = m_watching.load();
                std::this_thread::sleep_for(watching ? std::chrono::microseconds(500) : std::chrono::milliseconds(20));
                const Clock::time_point now = Clock::now();
                if (watching && m_watching.load()) {
                    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count();
                    if (ns > m_longestNs.load()) m_longestNs.store(ns);
                }
                last = now;
            }
        }).detach();
    }
    std::atomic<bool> m_watching{false};
    std::atomic<std::int64_t> m_longestNs{0};
};

inline IdleGaps idleLoopGapsFor(double ms) {
    IdleGaps gaps;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const double gap = static_cast<double>(now - last) / 1e6;
        gaps.longestMs = std::max(gaps.longestMs, gap);
        if (gap > 16) ++gaps.over16Ms;
        last = now;
        if (static_cast<double>(now) / 1e6 >= ms) loop.quit();
    });
    tick.start();
    loop.exec();
    return gaps;
}

// Every node row the credential holds a content grant on, with its key opened.
inline std::vector<std::pair<crypto::NodeRecord, crypto::SecureBytes>> ownNodeRows(VaultDao& dao,
                                                                                   const crypto::VaultSession& session) {
    std::vector<std::pair<crypto::NodeRecord, crypto::SecureBytes>> nodes;
    for (const auto& grant : dao.readGrantsFor(session.identityId())) {
        auto row = dao.readNode(grant.nodeId);
        auto key = session.openGrant(grant);
        if (row && key) nodes.emplace_back(std::move(*row), std::move(*key));
    }
    return nodes;
}

// The floor of every view: each of the credential's node rows, already read and with
// its key in hand, opened (AEAD open, unpad, JSON parse).
inline void bareOpenOwnNodes(benchmark::State& state, crypto::VaultCrypto& vaultCrypto, VaultDao dao,
                             const crypto::VaultSession& session) {
    const auto nodes = ownNodeRows(dao, session);
    for (auto _ : state) {
        for (const auto& [record, key] : nodes) benchmark::DoNotOptimize(vaultCrypto.openNode(key, record));
    }
    state.counters["nodes"] = static_cast<double>(nodes.size());
}

// A login's two fields, the password carrying `suffix` so that each edit is a new version.
inline std::vector<domain::SecretField> fieldsOf(int i, const std::string& suffix) {
    return {domain::SecretField("user", domain::KeyTypes::byId("username"), "user" + std::to_string(i)),
            domain::SecretField("pass", domain::KeyTypes::byId("password"), "secret-" + std::to_string(i) + suffix)};
}

// Fills the vault's first root with `folders` folders of `perFolder` logins each and
// returns the logins in the order they were made; the folders' ids go to `folderIds` when
// it is given.
inline std::vector<OpenNode> fillFolders(VaultRepository& repo, const crypto::VaultSession& session, int folders,
                                         int perFolder, std::vector<std::string>* folderIds = nullptr) {
    std::vector<OpenNode> secrets;
    secrets.reserve(static_cast<std::size_t>(folders) * static_cast<std::size_t>(perFolder));
    const std::vector<OpenNode> roots = repo.reads().roots(session);
    for (int f = 0; f < folders; ++f) {
        OpenNode folder = repo.treeWriter().createChild("Folder " + std::to_string(f), roots.front(), session,
                                                        crypto::NodeType::folder);
        if (folderIds != nullptr) folderIds->push_back(folder.id);
        for (int s = 0; s < perFolder; ++s) {
            const int i = f * perFolder + s;
            secrets.push_back(repo.treeWriter().createChild("Login " + std::to_string(i), folder, session,
                                                            crypto::NodeType::secret, {.fields = fieldsOf(i, "")}));
        }
        folder.key.destroy();
    }
    return secrets;
}

// Copies the vault database into a second device's support folder (a consistent
// snapshot, as a device that had synced everything would hold) and opens the copy.
inline std::unique_ptr<OstrelDatabase> copyVaultDatabase(OstrelDatabase& source,
                                                         const std::filesystem::path& supportDir) {
    const auto target = OstrelDatabase::pathIn(supportDir);
    std::filesystem::create_directories(target.parent_path());
    SQLite::Statement copy(source.connection(), "VACUUM INTO ?");
    copy.bind(1, target.string());
    copy.exec();
    return OstrelDatabase::open(supportDir);
}

}  // namespace ostrel::bench
