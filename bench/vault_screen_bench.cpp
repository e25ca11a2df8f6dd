// The vault screens of the whole program on a vault of 10,000 secrets in folders of 50 (a
// private temporary folder, a network namespace of its own), driven as a user drives them:
// the real window at 1280x720 built, laid out and painted offscreen. Each step reports the
// time until its result is on screen (the condition met and the window painted) and the
// longest gap of the event loop from the user's action until 300 ms after that, beside the
// longest gap of the idle loop measured in the same run (BM_IdleLoop, also given in each
// step's counters):
//
// - the first rows after unlock (the session opened until the tree's rows are painted);
// - a one-letter search with its hits shown (every secret matches), and the next keystroke;
// - select all, then the delete sheet shown with every secret's choices, and one tick in it;
// - deleting a folder of 50 everywhere (the delete sheet's Delete pressed until the folder's row is gone);
// - scrolling the tree by pages (20 folders open: 1,000 secrets);
// - the unlocked window left idle for 10 s, as the share of one core, beside an empty
//   window of the same size idling as long;
// - the archive page after every folder was deleted (10,000 secrets and their folders
//   archived): opened until its list is on screen, with the memory of the open page per
//   line; a secret restored and one deleted for good, each until its line is gone;
// - the first rows after unlock on a vault of 100,000 secrets (2,000 folders of 50): cold
//   (a fresh process, the program started over the vault, which an earlier run on this
//   device opened once, so that its grant cache is filled) and warm (the unlock after a
//   lock), each beside the idle loop's longest gap in its own process; and the first
//   search after the unlock there (the sheet opened as the rows show, one letter typed).
//
// Goals: each step within 100 ms (the first rows and the archive page within 250 ms, the
// first rows at 100,000 within 1.5 s; the first search there has no time goal) with no gap more than 16 ms beyond the idle loop's
// longest; the idle window under 2 % of a core; the open archive page under 0.5 KB per
// line.
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QProcess>
#include <QCoreApplication>
#include <QToolButton>

#include <malloc.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <cstdio>
#include <cstdlib>

#include "application/app/ostrel_app.h"
#include "application/app/providers/vault_tree_provider.h"
#include "application/core/async/detach.h"
#include "application/features/archive/controller/archive_list.h"
#include "application/features/archive/view/archive_model.h"
#include "application/features/archive/view/archive_screen.h"
#include "application/features/search/view/search_hit_model.h"
#include "application/features/search/view/search_sheet.h"
#include "application/features/secret/view/delete_choice_model.h"
#include "application/features/secret/view/delete_sheet.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/features/vault/view/vault_tree_list.h"
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/shared/sheet_host.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "bench/support/event_loop.h"
#include "bench/support/private_network.h"
#include "bench/support/vault_program.h"

namespace {

using namespace ostrel;

using bench::turnLoop;

constexpr int kFolders = 200;
constexpr int kPerFolder = 50;
const QSize kWindow(1280, 720);
// What a step's gaps are watched for after its result is on screen: work it left behind.
constexpr int kTailMs = 300;

// A key typed, as the window system hands it over.
void typeKey(QWidget* to, Qt::Key key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &release);
}

void clickAt(QWidget* on, QPoint at) {
    const QPointF global = on->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(on, &release);
}

template <class T>
T await(QCoro::Task<T> task) {
    return bench::await(std::move(task));
}

// Runs the loop with a 1 ms tick until `done` holds (or a minute passed), timing the
// longest time between two ticks; the tick after `done` ends it.
double runLoopUntil(const std::function<bool()>& done, QElapsedTimer& clock, qint64& last) {
    double longest = 0;
    if (done()) return longest;
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, static_cast<double>(now - last) / 1e6);
        last = now;
        if (done() || now > 60'000'000'000LL) loop.quit();
    });
    tick.start();
    loop.exec();
    return longest;
}

struct Shown {
    double ms = 0;
    double longestGapMs = 0;
    // The longest the whole process was stopped meanwhile (bench::StallWatch).
    double stallMs = 0;
};

// The user's action (handled in one turn of the loop, as its input event would be), the
// loop until the result is there, then the window painted: the time until then, and the
// longest loop gap from the action until kTailMs after.
Shown showTimed(QWidget& window, const std::function<void()>& action, const std::function<bool()>& done) {
    bench::StallWatch::instance().reset();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    action();
    qint64 now = clock.nsecsElapsed();
    double longest = static_cast<double>(now - last) / 1e6;
    last = now;
    longest = std::max(longest, runLoopUntil(done, clock, last));
    // Layouts the action asked for come before the frame, as they do on the loop (their
    // requests are queued ahead of the window's update): painted without them, the frame
    // would show a sheet about to be placed again, and the real one would fall in the tail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window.repaint();
    now = clock.nsecsElapsed();
    Shown shown{static_cast<double>(now) / 1e6, std::max(longest, static_cast<double>(now - last) / 1e6)};
    last = now;
    const qint64 tailEnd = now + qint64{kTailMs} * 1'000'000;
    shown.longestGapMs = std::max(shown.longestGapMs, runLoopUntil([&] { return clock.nsecsElapsed() >= tailEnd; }, clock, last));
    shown.stallMs = bench::StallWatch::instance().takeLongestMs();
    return shown;
}

bool waitFor(const std::function<bool()>& done) { return bench::turnUntil(done, 120'000); }

// The idle loop's longest gap, measured once at the start of the run.
double& idleFloorMs() {
    static double floor = -1;
    return floor;
}

void closeSheetsOf(bench::VaultProgram& p) {
    while (Sheet* sheet = p.app->sheets()->topSheet()) {
        sheet->dismiss();
        waitFor([&] { return p.app->sheets()->topSheet() != sheet; });
    }
}

// The program over a vault of 10,000 secrets, its window shown at 1280x720.
struct Program : bench::VaultProgram {
    std::size_t deletedFolders = 0;

    Program() : VaultProgram({.folders = kFolders, .perFolder = kPerFolder, .window = kWindow}) {}

    std::shared_ptr<VaultTree> tree() { return container.read(vaultTreeProvider); }

    // The vault screen with its rows, everything opened behind them.
    bool ensureUnlocked() {
        if (!unlocked()) {
            unlocking()();
            if (!waitFor([&] { return screen() && screen()->treeList()->model()->rowCount() > 0; })) return false;
        }
        QCoro::Task<void> filling = tree()->filledIn();
        await(std::move(filling));
        turnLoop(500);
        return true;
    }

    template <class T>
    T* topSheet() const {
        return qobject_cast<T*>(app->sheets()->topSheet());
    }
    void closeSheets() { closeSheetsOf(*this); }
};

// Made by the first benchmark that needs it, and let go before the application object: its
// window cannot outlive QApplication.
std::unique_ptr<Program>& programSlot() {
    static std::unique_ptr<Program> instance;
    return instance;
}

Program& program() {
    std::unique_ptr<Program>& slot = programSlot();
    if (!slot) slot = std::make_unique<Program>();
    return *slot;
}

// A benchmark's timed steps: their mean time until shown, and the worst time and gap of any.
struct Steps {
    Shown worst;
    double totalMs = 0;
    int runs = 0;

    void add(const Shown& shown) {
        worst = {std::max(worst.ms, shown.ms), std::max(worst.longestGapMs, shown.longestGapMs),
                 std::max(worst.stallMs, shown.stallMs)};
        totalMs += shown.ms;
        ++runs;
    }
    void report(benchmark::State& state) const {
        state.counters["shown_ms"] = totalMs / runs;
        state.counters["worst_shown_ms"] = worst.ms;
        state.counters["longest_gap_ms"] = worst.longestGapMs;
        state.counters["idle_longest_gap_ms"] = idleFloorMs();
        state.counters["stall_floor_ms"] = worst.stallMs;
    }
};

// The CPU time the calling thread (the event loop's) has used, in milliseconds.
double loopCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The share of the loop thread's time the idle loop's 1 ms tick costs, measured with it.
double& idleLoopCpuShare() {
    static double share = 0;
    return share;
}

// The floor of every gap: the loop with nothing to do for 3 s, with the same 1 ms tick.
void BM_IdleLoop(benchmark::State& state) {
    Program& p = program();
    p.ensureUnlocked();
    for (auto _ : state) {
        const double cpuBefore = loopCpuMs();
        const bench::IdleGaps gaps = bench::idleLoopGapsFor(3000);
        idleLoopCpuShare() = (loopCpuMs() - cpuBefore) / 3000;
        idleFloorMs() = std::max(idleFloorMs(), gaps.longestMs);
        state.counters["longest_gap_ms"] = gaps.longestMs;
        state.counters["gaps_over_16ms"] = gaps.over16Ms;
    }
}
BENCHMARK(BM_IdleLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

// Also reports the loop's own CPU from the unlock until kTailMs after the rows show (the
// rest of the vault opened behind them included), beside what the idle loop's ticking
// costs over as long.
void BM_FirstRowsAfterUnlock(benchmark::State& state) {
    Program& p = program();
    Steps steps;
    double loopCpu = 0;
    double idleCpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (p.unlocked()) p.lock();
        std::function<void()> open = p.unlocking();
        state.ResumeTiming();
        const double before = loopCpuMs();
        const Shown shown = showTimed(*p.app, open, [&] {
            VaultScreen* screen = p.screen();
            return screen && screen->treeList()->model()->rowCount() > 0 && screen->treeList()->view()->isVisible();
        });
        loopCpu += loopCpuMs() - before;
        steps.add(shown);
        idleCpu += (shown.ms + kTailMs) * idleLoopCpuShare();
    }
    steps.report(state);
    state.counters["loop_cpu_ms"] = loopCpu / static_cast<double>(state.iterations());
    state.counters["idle_loop_cpu_ms"] = idleCpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstRowsAfterUnlock)->Iterations(3)->Unit(benchmark::kMillisecond);

// Opens the search sheet and lets it open the whole tree.
SearchSheet* openSearch(Program& p) {
    p.ensureUnlocked();
    p.closeSheets();
    p.screen()->openSearch();
    waitFor([&] { return p.topSheet<SearchSheet>() != nullptr; });
    turnLoop(500);
    return p.topSheet<SearchSheet>();
}

// Counts the paint events a list's viewport gets, after `armed` is set, with its rows laid
// out (the scroll range set: the hits run far past one screen).
class PaintCount : public QObject {
public:
    explicit PaintCount(QListView* list) : m_list(list), m_watched(list->viewport()) { m_watched->installEventFilter(this); }
    ~PaintCount() override {
        if (m_watched) m_watched->removeEventFilter(this);
    }
    bool armed = false;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint && m_list->verticalScrollBar()->maximum() > 0) ++paints;
        return false;
    }

private:
    QListView* m_list;
    QPointer<QWidget> m_watched;
};

// A key typed into the search field, until the list shows the hits it gives: the new hits
// laid out and the list painted with them. (A list lays new rows out on a later turn than
// the one that replaced them: the window painted before then still showed the old hits.)
Shown typeInSearch(Program& p, SearchSheet* sheet, Qt::Key key, const QString& text) {
    int resets = 0;
    PaintCount painted(sheet->hitList());
    const QMetaObject::Connection counting = QObject::connect(sheet->hitModel(), &QAbstractItemModel::modelReset, [&] {
        ++resets;
        painted.armed = true;
        painted.paints = 0;
    });
    const Shown shown = showTimed(*p.app, [&] { typeKey(sheet->field(), key, text); }, [&] {
        return resets > 0 && sheet->hitList()->isVisible() && painted.paints > 0;
    });
    QObject::disconnect(counting);
    return shown;
}

// "l" typed into a fresh search, or "o" typed after it (nextLetter).
void searchLetter(benchmark::State& state, bool nextLetter) {
    Program& p = program();
    Steps steps;
    int hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SearchSheet* sheet = openSearch(p);
        if (nextLetter) typeInSearch(p, sheet, Qt::Key_L, QStringLiteral("l"));
        state.ResumeTiming();
        const Shown shown = nextLetter ? typeInSearch(p, sheet, Qt::Key_O, QStringLiteral("o"))
                                       : typeInSearch(p, sheet, Qt::Key_L, QStringLiteral("l"));
        hits = sheet->hitModel()->rowCount();
        steps.add(shown);
        state.PauseTiming();
        p.closeSheets();
        state.ResumeTiming();
    }
    steps.report(state);
    state.counters["hits"] = hits;
}

void BM_SearchFirstLetter(benchmark::State& state) { searchLetter(state, false); }
BENCHMARK(BM_SearchFirstLetter)->Iterations(3)->Unit(benchmark::kMillisecond);
void BM_SearchNextLetter(benchmark::State& state) { searchLetter(state, true); }
BENCHMARK(BM_SearchNextLetter)->Iterations(3)->Unit(benchmark::kMillisecond);

// Selection mode on, everything opened.
void enterSelection(Program& p) {
    p.ensureUnlocked();
    p.closeSheets();
    if (!p.tree()->state().selectionMode()) {
        p.screen()->selectionToggle()->click();
        waitFor([&] { return p.tree()->state().selectionMode(); });
    }
    turnLoop(300);
}

void leaveSelection(Program& p) {
    p.closeSheets();
    if (p.tree()->state().selectionMode()) p.tree()->selection().clearSelection();
    turnLoop(300);
}

// Select all, then Delete: until the sheet shows every secret's choices.
Shown openDeleteSheetForAll(Program& p) {
    SelectionBar* bar = p.screen()->selectionBar();
    return showTimed(
        *p.app,
        [&] {
            bar->action(SelectionBar::kSelectAll)->click();
            bar->action(SelectionBar::kDelete)->click();
        },
        [&] {
            auto* sheet = p.topSheet<DeleteSheet>();
            return sheet && sheet->plan() && sheet->choiceList()->isVisible();
        });
}

void BM_SelectAllDeleteSheet(benchmark::State& state) {
    Program& p = program();
    Steps steps;
    int lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        enterSelection(p);
        state.ResumeTiming();
        const Shown shown = openDeleteSheetForAll(p);
        if (auto* sheet = p.topSheet<DeleteSheet>()) lines = sheet->choices()->rowCount();
        steps.add(shown);
        state.PauseTiming();
        leaveSelection(p);
        state.ResumeTiming();
    }
    steps.report(state);
    state.counters["lines"] = lines;
}
BENCHMARK(BM_SelectAllDeleteSheet)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DeleteSheetOneTick(benchmark::State& state) {
    Program& p = program();
    Steps steps;
    for (auto _ : state) {
        state.PauseTiming();
        enterSelection(p);
        openDeleteSheetForAll(p);
        auto* sheet = p.topSheet<DeleteSheet>();
        QListView* list = sheet->choiceList();
        const QModelIndex line = sheet->choices()->index(1);  // the first secret's choice
        const QPoint at = list->visualRect(line).center();
        state.ResumeTiming();
        const Shown shown = showTimed(
            *p.app, [&] { clickAt(list->viewport(), at); },
            [&] { return line.data(Qt::CheckStateRole).toInt() == Qt::Unchecked; });
        steps.add(shown);
        state.PauseTiming();
        leaveSelection(p);
        state.ResumeTiming();
    }
    steps.report(state);
}
BENCHMARK(BM_DeleteSheetOneTick)->Iterations(3)->Unit(benchmark::kMillisecond);

bool showsRowOf(Program& p, const std::string& id) { return p.screen()->treeList()->model()->rowOfNode(id) >= 0; }

void BM_DeleteFolderOf50Everywhere(benchmark::State& state) {
    Program& p = program();
    Steps steps;
    for (auto _ : state) {
        state.PauseTiming();
        p.ensureUnlocked();
        p.closeSheets();
        const std::string folderId = p.folderIds[p.deletedFolders++];
        // The master's Delete on a folder opens the delete sheet over what the folder holds;
        // its "Delete", every secret left at "everywhere", archives the folder and all in it.
        emit p.screen()->treeList()->deleteFolderRequested(folderId);
        QPushButton* button = nullptr;
        waitFor([&] {
            auto* sheet = p.topSheet<DeleteSheet>();
            if (sheet == nullptr || sheet->plan() == nullptr || !sheet->deleteButton()->isEnabled()) return false;
            button = sheet->deleteButton();
            return true;
        });
        if (button == nullptr) {
            state.SkipWithError("the folder's Delete did not open the delete sheet");
            break;
        }
        turnLoop(300);
        state.ResumeTiming();
        const Shown shown = showTimed(*p.app, [&] { button->click(); }, [&] { return !showsRowOf(p, folderId); });
        steps.add(shown);
    }
    steps.report(state);
}
BENCHMARK(BM_DeleteFolderOf50Everywhere)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TreePageScroll(benchmark::State& state) {
    Program& p = program();
    p.ensureUnlocked();
    p.closeSheets();
    // Twenty folders open: a thousand secrets to scroll through.
    std::shared_ptr<VaultTree> tree = p.tree();
    for (int f = 0; f < 20; ++f) {
        const std::string& id = p.folderIds[p.folderIds.size() - 1 - static_cast<std::size_t>(f)];
        for (const TreeRow& row : tree->state().rows()) {
            if (row.ref.id != id || row.expanded) continue;
            await(tree->toggle(row));
            break;
        }
    }
    turnLoop(300);
    QScrollBar* bar = p.screen()->treeList()->view()->verticalScrollBar();
    Steps steps;
    for (auto _ : state) {
        const int next = bar->value() + bar->pageStep();
        const int target = next > bar->maximum() ? 0 : next;
        const Shown shown = showTimed(*p.app, [&] { bar->setValue(target); }, [&] { return bar->value() == target; });
        steps.add(shown);
    }
    steps.report(state);
    state.counters["rows"] = p.screen()->treeList()->model()->rowCount();
}
BENCHMARK(BM_TreePageScroll)->Iterations(20)->Unit(benchmark::kMillisecond);

constexpr int kIdleMs = 10'000;

void BM_IdleUnlockedWindow(benchmark::State& state) {
    Program& p = program();
    p.ensureUnlocked();
    p.closeSheets();
    if (p.tree()->state().selectionMode()) p.tree()->selection().clearSelection();
    turnLoop(1000);
    bench::measureIdle(state, kIdleMs);
    state.counters["rows"] = p.screen()->treeList()->model()->rowCount();
}
BENCHMARK(BM_IdleUnlockedWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleEmptyWindowFloor(benchmark::State& state) {
    // The program's window, shown, would be measured with it: it is hidden meanwhile.
    const bool programShown = programSlot() && programSlot()->app->isVisible();
    if (programShown) programSlot()->app->hide();
    bench::measureEmptyWindowIdle(state, kWindow, kIdleMs);
    if (programShown) programSlot()->app->show();
}
BENCHMARK(BM_IdleEmptyWindowFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- The archive page after every folder was deleted (10,000 secrets and their folders) ----

std::size_t heapInUse() { return mallinfo2().uordblks; }

std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0;
    std::size_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Every folder deleted everywhere (once), as the delete sheet's select-all does it.
void archiveEverything(Program& p) {
    static bool archived = false;
    p.ensureUnlocked();
    p.closeSheets();
    if (archived) return;
    std::vector<std::string> folders(p.folderIds.begin() + static_cast<std::ptrdiff_t>(p.deletedFolders),
                                     p.folderIds.end());
    await(p.tree()->edits().deleteEverywhere(std::move(folders)));
    p.deletedFolders = p.folderIds.size();
    archived = true;
    turnLoop(1000);
}

bool pageShowsList(ArchiveScreen* page) {
    return page->model()->rowCount() > 0 && page->listView()->isVisible();
}

// Pushes the archive page as the preferences' "Archived items" does, until its list shows.
Shown openArchivePage(Program& p, ArchiveScreen*& page) {
    PageNavigator* navigator = p.screen()->navigator();
    return showTimed(
        *p.app,
        [&] {
            page = new ArchiveScreen(new ArchiveList(p.tree().get()), true);
            detach(navigator, navigator->push<bool>(page));
        },
        [&] { return page != nullptr && pageShowsList(page); });
}

void closeArchivePage(Program& p) {
    PageNavigator* navigator = p.screen()->navigator();
    while (navigator->depth() > 0) {
        navigator->pop();
        turnLoop(50);
    }
    turnLoop(300);
}

// The page opened on the archive until its list is on screen; memory of the open page:
// the heap in use and the resident set with it open against before, per line.
void BM_ArchivePageOpen(benchmark::State& state) {
    Program& p = program();
    archiveEverything(p);
    Steps steps;
    double heapPerLine = 0;
    double residentPerLine = 0;
    int lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        closeArchivePage(p);
        const std::size_t heapBefore = heapInUse();
        const std::size_t residentBefore = residentBytes();
        state.ResumeTiming();
        ArchiveScreen* page = nullptr;
        const Shown shown = openArchivePage(p, page);
        steps.add(shown);
        state.PauseTiming();
        turnLoop(500);
        lines = page->model()->rowCount();
        heapPerLine = std::max(heapPerLine, (static_cast<double>(heapInUse()) - static_cast<double>(heapBefore)) / lines);
        residentPerLine = std::max(
            residentPerLine, (static_cast<double>(residentBytes()) - static_cast<double>(residentBefore)) / lines);
        state.ResumeTiming();
    }
    steps.report(state);
    state.counters["lines"] = lines;
    state.counters["page_heap_bytes_per_line"] = heapPerLine;
    state.counters["page_resident_bytes_per_line"] = residentPerLine;
}
BENCHMARK(BM_ArchivePageOpen)->Iterations(3)->Unit(benchmark::kMillisecond);

// The open archive page, made once for the steps below.
ArchiveScreen* archivePage(Program& p) {
    ArchiveScreen* page = qobject_cast<ArchiveScreen*>(p.screen()->navigator()->top());
    if (page == nullptr) {
        archiveEverything(p);
        closeArchivePage(p);
        openArchivePage(p, page);
        turnLoop(500);
    }
    return page;
}

// The first line that is a secret.
int firstSecretLine(ArchiveScreen* page) {
    for (int row = 0; row < page->model()->rowCount(); ++row) {
        if (page->model()->index(row).data(ArchiveModel::GlyphRole).toUInt() == glyph::kDocument) return row;
    }
    return -1;
}

// A secret's line made current and its "Restore" clicked, until the line is gone.
void BM_ArchiveRestore(benchmark::State& state) {
    Program& p = program();
    Steps steps;
    for (auto _ : state) {
        state.PauseTiming();
        ArchiveScreen* page = archivePage(p);
        const int row = firstSecretLine(page);
        page->listView()->setCurrentIndex(page->model()->index(row));
        turnLoop(300);
        const int before = page->model()->rowCount();
        state.ResumeTiming();
        const Shown shown = showTimed(*p.app, [&] { page->listView()->restoreButton()->click(); },
                                      [&] { return page->model()->rowCount() < before; });
        steps.add(shown);
    }
    steps.report(state);
}
BENCHMARK(BM_ArchiveRestore)->Iterations(3)->Unit(benchmark::kMillisecond);

// A secret's "Delete permanently", the question answered "Delete": from the answer until
// the line is gone.
void BM_ArchiveDeleteForever(benchmark::State& state) {
    Program& p = program();
    Steps steps;
    for (auto _ : state) {
        state.PauseTiming();
        ArchiveScreen* page = archivePage(p);
        const int row = firstSecretLine(page);
        const int before = page->model()->rowCount();
        emit page->listView()->deleteRequested(row);
        waitFor([&] { return p.topSheet<QuestionSheet>() != nullptr; });
        turnLoop(300);
        QList<QAbstractButton*> buttons = p.topSheet<QuestionSheet>()->findChildren<QAbstractButton*>();
        state.ResumeTiming();
        const Shown shown = showTimed(*p.app, [&] { buttons.back()->click(); },
                                      [&] { return page->model()->rowCount() < before; });
        steps.add(shown);
    }
    steps.report(state);
}
BENCHMARK(BM_ArchiveDeleteForever)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- 100,000 secrets (2,000 folders of 50) ----

// The vault made once, in a folder kept for the run: each cold start is a new program over it.
QTemporaryDir& bigVaultHome() {
    static QTemporaryDir home;
    return home;
}

bool bigRowsShown(bench::VaultProgram& p) {
    VaultScreen* screen = p.screen();
    return screen && screen->treeList()->model()->rowCount() > 0 && screen->treeList()->view()->isVisible();
}

// What one unlock of the 100,000-item vault showed, and the longest gap of the idle loop of
// the process it ran in.
struct BigUnlock {
    Shown shown;
    double idleLongestGapMs = 0;
};

// The unlock of the program over the vault: until the first rows are painted, with the
// loop's longest gap until kTailMs after (the rest of the vault opened behind them
// included). The idle floor is the locked window's loop, measured just before.
BigUnlock unlockBig(bench::VaultProgram& p) {
    BigUnlock result;
    result.idleLongestGapMs = bench::idleLoopGapsFor(1000).longestMs;
    std::function<void()> open = p.unlocking();
    result.shown = showTimed(*p.app, open, [&] { return bigRowsShown(p); });
    return result;
}

constexpr char kColdChildFlag[] = "--first-unlock-of";
constexpr char kColdChildAnswer[] = "first-unlock";

// A cold start: a process of its own (no thread of any pool, no heap, nothing of Qt made
// yet) starts the program over the vault and unlocks it the first time; it answers one
// line on its output.
int runColdChild(const QString& home, int settleMs) {
    BigUnlock unlock;
    {
        bench::VaultProgram p({.folders = 2000, .perFolder = 50, .window = kWindow, .dataHome = home, .fill = false});
        unlock = unlockBig(p);
        // What was opened behind the rows settles before the program goes.
        turnLoop(settleMs);
    }
    std::printf("%s %.3f %.3f %.3f\n", kColdChildAnswer, unlock.shown.ms, unlock.shown.longestGapMs,
                unlock.idleLongestGapMs);
    std::fflush(stdout);
    return 0;
}

// settleMs: how long the program runs on after the rows show (the first opening on the
// device writes its grant cache meanwhile).
std::optional<BigUnlock> unlockInFreshProcess(const QString& home, int settleMs = 1000) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kColdChildFlag), home, QString::number(settleMs)});
    if (!child.waitForFinished(300'000) || child.exitCode() != 0) return std::nullopt;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() != 4 || words[0] != kColdChildAnswer) continue;
        BigUnlock unlock;
        unlock.shown = {words[1].toDouble(), words[2].toDouble()};
        unlock.idleLongestGapMs = words[3].toDouble();
        return unlock;
    }
    return std::nullopt;
}

// The vault made once per run, by this process, and never opened by it; then opened once by
// a process of its own, as the program's earlier run on this device would have, which
// fills the device's grant cache. Each cold start is a fresh process opening it.
const QString& bigVaultPath() {
    static const QString path = [] {
        {
            bench::VaultProgram maker({.folders = 2000,
                                       .perFolder = 50,
                                       .window = kWindow,
                                       .dataHome = bigVaultHome().path(),
                                       .fill = true});
        }
        const std::optional<BigUnlock> earlier = unlockInFreshProcess(bigVaultHome().path(), 10'000);
        if (earlier) std::fprintf(stderr, "100k: the first opening on this device (no grant cache): %.1f ms\n",
                                  earlier->shown.ms);
        return bigVaultHome().path();
    }();
    return path;
}

// Cold: the first unlock of a fresh process over the vault. Warm: the unlock after a lock,
// in a program that has had the vault open before. Each beside the longest gap of the idle
// loop of the process it ran in (the larger of it and this run's BM_IdleLoop).
void firstRows100k(benchmark::State& state, bool cold) {
    // The 10,000-item program and its window are let go first.
    programSlot().reset();
    const QString& home = bigVaultPath();
    std::unique_ptr<bench::VaultProgram> warm;
    Steps steps;
    double idleFloor = idleFloorMs();
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<BigUnlock> unlock;
        if (cold) {
            unlock = unlockInFreshProcess(home);
            if (!unlock) {
                state.SkipWithError("the cold start did not answer");
                return;
            }
        } else {
            if (!warm) {
                warm = std::make_unique<bench::VaultProgram>(bench::VaultProgram::Options{
                    .folders = 2000, .perFolder = 50, .window = kWindow, .dataHome = home, .fill = false});
                warm->unlocking()();
                waitFor([&] { return bigRowsShown(*warm); });
            }
            turnLoop(3000);
            warm->lock();
            unlock = unlockBig(*warm);
            // What was opened behind the rows settles before the next unlock.
            turnLoop(3000);
        }
        steps.add(unlock->shown);
        idleFloor = std::max(idleFloor, unlock->idleLongestGapMs);
        state.SetIterationTime(unlock->shown.ms / 1000);
        state.ResumeTiming();
    }
    steps.report(state);
    state.counters["idle_longest_gap_ms"] = idleFloor;
    // Its window cannot outlive QApplication.
    warm.reset();
}

void BM_FirstRows100kCold(benchmark::State& state) { firstRows100k(state, true); }
BENCHMARK(BM_FirstRows100kCold)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_FirstRows100kWarm(benchmark::State& state) { firstRows100k(state, false); }
BENCHMARK(BM_FirstRows100kWarm)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first search after an unlock of the 100,000-item vault: the search sheet opened as
// soon as the rows show and "l" typed into it, until its hits are painted (every secret
// matches). The whole vault is opened behind the rows meanwhile, and the search makes its
// corpus and index over it; the longest loop gap from the opening until kTailMs after the
// hits show, beside the idle loop's longest gap in the same process (measured just before
// each unlock, and the larger of it and this run's BM_IdleLoop).
void BM_FirstSearch100k(benchmark::State& state) {
    programSlot().reset();
    const QString& home = bigVaultPath();
    auto p = std::make_unique<bench::VaultProgram>(bench::VaultProgram::Options{
        .folders = 2000, .perFolder = 50, .window = kWindow, .dataHome = home, .fill = false});
    p->unlocking()();
    waitFor([&] { return bigRowsShown(*p); });
    Steps steps;
    double idleFloor = idleFloorMs();
    int hits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        turnLoop(3000);
        closeSheetsOf(*p);
        p->lock();
        const BigUnlock unlock = unlockBig(*p);
        idleFloor = std::max(idleFloor, unlock.idleLongestGapMs);
        state.ResumeTiming();
        SearchSheet* sheet = nullptr;
        int resets = 0;
        std::unique_ptr<PaintCount> painted;
        QMetaObject::Connection counting;
        const Shown shown = showTimed(*p->app, [&] { p->screen()->openSearch(); }, [&] {
            if (sheet == nullptr) {
                sheet = qobject_cast<SearchSheet*>(p->app->sheets()->topSheet());
                if (sheet == nullptr) return false;
                painted = std::make_unique<PaintCount>(sheet->hitList());
                counting = QObject::connect(sheet->hitModel(), &QAbstractItemModel::modelReset, [&] {
                    ++resets;
                    painted->armed = true;
                    painted->paints = 0;
                });
                typeKey(sheet->field(), Qt::Key_L, QStringLiteral("l"));
            }
            return resets > 0 && sheet->hitList()->isVisible() && painted->paints > 0;
        });
        QObject::disconnect(counting);
        hits = sheet == nullptr ? 0 : sheet->hitModel()->rowCount();
        steps.add(shown);
        state.SetIterationTime(shown.ms / 1000);
    }
    steps.report(state);
    state.counters["idle_longest_gap_ms"] = idleFloor;
    state.counters["hits"] = hits;
    closeSheetsOf(*p);
    // Its window cannot outlive QApplication.
    p.reset();
}
BENCHMARK(BM_FirstSearch100k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The program's LAN beacon and listener see an interface of their own; a cold start's
    // process, started from this one, stays in it.
    if (!ostrel::bench::isolateNetwork()) {
        std::fprintf(stderr, "no network namespace of its own (run as root): the program is not started\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == kColdChildFlag) {
        // As the program itself runs.
        ostrel::keepFreedMemoryForReuse();
        return runColdChild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    }
    const int result = bench::runBenchmarks(argc, argv);
    programSlot().reset();
    return result;
}
