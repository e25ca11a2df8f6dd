// The whole program's resident memory over a vault of 10,000 and of 100,000 secrets in
// folders of 50, each vault in a private temporary folder. Every figure comes from a child
// process that runs the program itself (the composition root's container and the real
// window, offscreen, in a network namespace of its own): the vault is filled by one child
// and measured by another started over it, so that neither the filling nor this process's
// own memory counts.
//
// The first measuring child is the first start over rows another process wrote (as after a
// pairing's whole-vault copy, or over a vault whose rows came by a first full sync: no grant
// has been opened on this device yet, so the unlock opens each the slow way and writes this
// device's cache entry for it); a second child then starts over the same vault as every
// later start does, the cache filled.
//
// The first measuring child shows the lock screen, then goes through 20 cycles of unlocking
// (until the rows are painted and the rest of the vault has been opened behind them),
// opening the search sheet and typing "l" (every secret's title holds it) until its hits
// show, closing it and locking again. It reads its resident set once things have settled
// at each step:
//
// - lock_screen_mb: the process at the lock screen before the first unlock: the floor;
// - unlocked_bytes_per_item: what the first unlock adds to it, per item;
// - search_bytes_per_item: the same with the search sheet open over every hit;
// - rows_bytes_per_item: the floor of both, the stored rows themselves (the credential's
//   grants and the nodes they are on, as the database holds them), per item;
// - last_unlocked_bytes_per_item, last_search_bytes_per_item: the same in the 20th cycle;
// - lock_growth_bytes_per_item: what the lock screen grew by from after the first cycle to
//   after the last, per item; late_lock_growth_bytes_per_item: the same from after the
//   10th: a leak goes on growing, freed memory kept for reuse levels off;
// - heap_*: the heap in use (malloc's own count) at the same steps, per item, which tells
//   memory held from memory the allocator keeps;
// - first_rows_ms: the session opened until its first rows are painted, the mean of the 20
//   unlocks (vault_browse_bench gives the bare open of the same rows as its floor);
// - later_start_unlocked_bytes_per_item: what the first unlock of the later start adds to
//   its own lock screen, per item: what the first start's unlocked_bytes_per_item comes to
//   once the grants need not be opened again.
//
// Goal: under 3 KB per item unlocked (the first start's and the later one's) and under 4 KB
// with the search sheet open, at both sizes, with the lock screen flat across the cycles.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "application/app/main.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/async/worker_pool.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/search/view/search_hit_model.h"
#include "application/features/search/view/search_sheet.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/shared/sheet_host.h"
#include "bench/support/private_network.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "bench/support/event_loop.h"
#include "bench/support/vault_program.h"

namespace {

using namespace ostrel;

constexpr int kPerFolder = 50;
constexpr int kCycles = 20;
// The later start's cycles: only its first unlock is reported.
constexpr int kLaterCycles = 1;
// How long a step may take before the child gives up: far more than any takes.
constexpr int kStepLimitMs = 300'000;
// What the child may take as a whole, filling 100,000 secrets included.
constexpr int kChildLimitMs = 3'600'000;
constexpr char kFillMode[] = "--fill-vault";
constexpr char kMeasureMode[] = "--measure-program";

// ---- The child ----

void report(const char* name, double value) {
    std::printf("%s %.0f\n", name, value);
    std::fflush(stdout);
}

bool rowsShown(bench::VaultProgram& p) {
    VaultScreen* screen = p.screen();
    return screen != nullptr && screen->treeList()->model()->rowCount() > 0 && screen->treeList()->view()->isVisible();
}

// The loop turned until the workers have nothing left (what a load or a close leaves
// behind) and this device's grant cache entries are written (on a busy machine the first
// start's hundred thousand went on being written well after the workers were done), then
// for a couple of seconds, as a user's program idles between steps (the program hands
// freed memory back once it has been quiet for a moment), and until the workers are done
// again.
void settleProgram(VaultRepository& repository) {
    bench::turnUntil(
        [&] {
            return vaultPool()->activeThreadCount() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0 &&
                   repository.reads().models().grantCacheWriter().pending() == 0;
        },
        kStepLimitMs);
    bench::turnLoop(2000);
    bench::turnUntil(
        [] { return vaultPool()->activeThreadCount() == 0 && QThreadPool::globalInstance()->activeThreadCount() == 0; },
        kStepLimitMs);
}

void reportStep(const std::string& step) {
    report(("resident_" + step).c_str(), static_cast<double>(bench::residentBytes()));
    report(("heap_" + step).c_str(), static_cast<double>(mallinfo2().uordblks));
    // For finding where the memory goes: the child ends at the step named, everything it
    // holds still held, so that a heap profiler it runs under (heaptrack) lists that as
    // never freed.
    if (qEnvironmentVariable("OSTREL_PROGRAM_STOP_AFTER") == QString::fromStdString(step)) std::exit(0);
    // And which mappings hold it (the heaps, the workers' stacks, mapped files): the
    // process's map at each step, into the folder named.
    const QString maps = qEnvironmentVariable("OSTREL_PROGRAM_SMAPS");
    if (!maps.isEmpty()) {
        std::ifstream from("/proc/self/smaps");
        std::ofstream to(maps.toStdString() + "/" + step);
        to << from.rdbuf();
        // And malloc's own account of each heap: the free memory at its top and in its
        // bins, which the map shows only as resident.
        if (FILE* heaps = std::fopen((maps.toStdString() + "/" + step + ".malloc").c_str(), "w")) {
            malloc_info(0, heaps);
            std::fclose(heaps);
        }
    }
}

void typeKey(QWidget* to, Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
}

template <class T>
T* topSheet(bench::VaultProgram& p) {
    return qobject_cast<T*>(p.app->sheets()->topSheet());
}

// The search sheet opened and "l" typed, until its hits are listed.
bool searchEverything(bench::VaultProgram& p) {
    p.screen()->openSearch();
    if (!bench::turnUntil([&] { return topSheet<SearchSheet>(p) != nullptr; }, kStepLimitMs)) return false;
    SearchSheet* sheet = topSheet<SearchSheet>(p);
    typeKey(sheet->field(), Qt::Key_L, QStringLiteral("l"));
    return bench::turnUntil([&] { return sheet->hitModel()->rowCount() > 0 && sheet->hitList()->isVisible(); },
                            kStepLimitMs);
}

bool closeSheets(bench::VaultProgram& p) {
    while (Sheet* sheet = p.app->sheets()->topSheet()) {
        sheet->dismiss();
        if (!bench::turnUntil([&] { return p.app->sheets()->topSheet() != sheet; }, kStepLimitMs)) return false;
    }
    return true;
}

int measureProgram(const QString& dataHome, int cycles) {
    bench::VaultProgram p({.dataHome = dataHome, .fill = false});
    const std::shared_ptr<VaultRepository> repository = bench::await(p.container.future(vaultRepositoryProvider));
    const auto settle = [&] { settleProgram(*repository); };
    settle();
    reportStep("lock_0");
    double rowsMs = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string n = std::to_string(cycle);
        std::function<void()> open = p.unlocking();
        QElapsedTimer clock;
        clock.start();
        open();
        if (!bench::turnUntil([&] { return rowsShown(p); }, kStepLimitMs)) return 2;
        p.app->repaint();
        rowsMs += static_cast<double>(clock.nsecsElapsed()) / 1e6;
        bench::await(p.container.read(vaultTreeProvider)->filledIn());
        settle();
        reportStep("unlocked_" + n);
        if (!searchEverything(p)) return 3;
        settle();
        reportStep("search_" + n);
        if (!closeSheets(p)) return 4;
        p.lock();
        settle();
        reportStep("lock_" + n);
    }
    report("first_rows_us", rowsMs * 1000 / cycles);
    return 0;
}

// The filling child reports the floor: the bytes of the rows the credential reads, as
// stored (its grants and the nodes they are on; the vault has the one credential).
int fillVault(const QString& dataHome, int items) {
    bench::VaultProgram p({.folders = items / kPerFolder, .perFolder = kPerFolder, .dataHome = dataHome});
    auto database = bench::await(p.container.future(ostrelDatabaseProvider));
    SQLite::Statement rows(database->connection(),
                           "SELECT (SELECT total(length(credential_id) + length(node_id) + length(kind) +"
                           " length(sealed_meta) + ifnull(length(sealed_key), 0)) FROM grants) +"
                           " (SELECT total(length(id) + length(payload)) FROM nodes)");
    if (!rows.executeStep()) return 2;
    report("rows_bytes", rows.getColumn(0).getDouble());
    return 0;
}

int childMain(int argc, char** argv) {
    if (!bench::isolateNetwork()) {
        std::fprintf(stderr, "no network namespace of its own (run as root): the program is not started\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareAppMain();
    QApplication application(argc, argv);
    const QString dataHome = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], kFillMode) == 0) return fillVault(dataHome, std::atoi(argv[3]));
    return measureProgram(dataHome, argc >= 4 ? std::atoi(argv[3]) : kCycles);
}

// ---- The benchmark ----

// The child's report, by name; empty when it failed.
std::map<std::string, double> runChild(const QStringList& arguments) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    std::map<std::string, double> figures;
    if (!child.waitForFinished(kChildLimitMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        return figures;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() == 2) figures[parts[0].toStdString()] = parts[1].toDouble();
    }
    return figures;
}

void BM_ProgramMemory(benchmark::State& state) {
    const int items = static_cast<int>(state.range(0));
    QTemporaryDir home;
    const std::map<std::string, double> filled = runChild({kFillMode, home.path(), QString::number(items)});
    if (filled.empty()) {
        state.SkipWithError("the vault could not be filled");
        return;
    }
    std::map<std::string, double> f;
    std::map<std::string, double> later;
    for (auto _ : state) {
        f = runChild({kMeasureMode, home.path()});
        later = runChild({kMeasureMode, home.path(), QString::number(kLaterCycles)});
    }
    if (f.empty() || later.empty()) {
        state.SkipWithError("the program failed");
        return;
    }
    const double n = items;
    const auto perItem = [&](const std::string& from, const std::string& to) { return (f[to] - f[from]) / n; };
    state.counters["items"] = n;
    state.counters["lock_screen_mb"] = f["resident_lock_0"] / 1e6;
    state.counters["unlocked_mb"] = f["resident_unlocked_1"] / 1e6;
    state.counters["search_mb"] = f["resident_search_1"] / 1e6;
    state.counters["unlocked_bytes_per_item"] = perItem("resident_lock_0", "resident_unlocked_1");
    state.counters["search_bytes_per_item"] = perItem("resident_lock_0", "resident_search_1");
    state.counters["rows_bytes_per_item"] = filled.at("rows_bytes") / n;
    const std::string last = std::to_string(kCycles);
    state.counters["last_unlocked_bytes_per_item"] = perItem("resident_lock_0", "resident_unlocked_" + last);
    state.counters["last_search_bytes_per_item"] = perItem("resident_lock_0", "resident_search_" + last);
    state.counters["lock_growth_bytes_per_item"] = perItem("resident_lock_1", "resident_lock_" + last);
    state.counters["late_lock_growth_bytes_per_item"] =
        perItem("resident_lock_" + std::to_string(kCycles / 2), "resident_lock_" + last);
    state.counters["heap_unlocked_bytes_per_item"] = perItem("heap_lock_0", "heap_unlocked_1");
    state.counters["heap_search_bytes_per_item"] = perItem("heap_lock_0", "heap_search_1");
    state.counters["heap_lock_growth_bytes_per_item"] = perItem("heap_lock_1", "heap_lock_" + last);
    state.counters["first_rows_ms"] = f["first_rows_us"] / 1000;
    state.counters["later_start_unlocked_bytes_per_item"] =
        (later["resident_unlocked_1"] - later["resident_lock_0"]) / n;
}
BENCHMARK(BM_ProgramMemory)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && (std::strcmp(argv[1], kFillMode) == 0 || std::strcmp(argv[1], kMeasureMode) == 0)) {
        return childMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
