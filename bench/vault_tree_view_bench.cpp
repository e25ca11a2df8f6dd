// The vault tree's list at 10,000 rows with every folder expanded: painting one full
// viewport and scrolling by one page, beside the floor of drawing the same rows' names
// as plain text; expanding a folder of 1,000 items; and the memory the list keeps per row
// beside the rows it is given.
#include "application/features/vault/view/vault_tree_model.h"
#include "application/features/vault/view/vault_tree_view.h"
#include "bench/bench_main.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>

namespace {

using ostrel::TreeRow;

// With 500 folders and 18 secrets the vault has 500 * (2 + 18) = 10,000 rows, the figure in
// BM_ExpandThousandInTenThousand's name, so a change to either constant makes that name untrue.
constexpr int kFolders = 500;
constexpr int kSecretsPerFolder = 18;  // with a subfolder each: 20 rows per top folder
// One size serves the view, the image and the text floor's row count, which keeps their timings
// comparable.
const QSize kViewport(480, 900);

std::string idOf(int n) {
    // Room for 32 hex digits and the terminating zero: 10 becomes 31 zeros and an "a".
    char text[33];
    std::snprintf(text, sizeof text, "%032x", n);
    return text;
}

TreeRow row(int n, const std::string& parent, int depth, ostrel::crypto::NodeType type, bool expanded) {
    TreeRow r;
    r.ref.id = idOf(n);
    r.ref.name = (type == ostrel::crypto::NodeType::folder ? "Folder " : "Login for service ") + std::to_string(n);
    r.ref.type = type;
    r.parentId = parent;
    r.depth = depth;
    r.expanded = expanded;
    return r;
}

// 500 folders, each with a subfolder of 18 secrets, all expanded: 10,000 item rows.
std::vector<TreeRow> expandedVault() {
    std::vector<TreeRow> rows;
    rows.reserve(kFolders * (2 + kSecretsPerFolder));
    // Numbering starts at 1 because idOf(0) is the parent of the top folders. Rows come out depth
    // first: folder 1, subfolder 2, secrets 3 to 20, then folder 21.
    int n = 1;
    for (int f = 0; f < kFolders; ++f) {
        const int top = n++;
        rows.push_back(row(top, idOf(0), 0, ostrel::crypto::NodeType::folder, true));
        const int sub = n++;
        rows.push_back(row(sub, idOf(top), 1, ostrel::crypto::NodeType::folder, true));
        for (int s = 0; s < kSecretsPerFolder; ++s) rows.push_back(row(n++, idOf(sub), 2, ostrel::crypto::NodeType::secret, false));
    }
    return rows;
}

// Counts the whole process, so only the difference between two readings means anything, and
// whatever else allocates in between is included.
std::size_t heapInUse() { return mallinfo2().uordblks; }

// The model is declared before the view, which takes its address and is destroyed first.
struct ShownTree {
    ostrel::VaultTreeModel model;
    ostrel::VaultTreeView view{&model};
    QImage frame{kViewport, QImage::Format_ARGB32_Premultiplied};
    ShownTree() {
        model.setRows(expandedVault());
        view.resize(kViewport);
        view.show();
        QApplication::processEvents();
        // Lays the rows out now, so that the first timed paint does not pay for it.
        view.doItemsLayout();
    }
    void paint() {
        // Rendering draws over what the image already holds, so the last frame is cleared first;
        // the text floor pays for the same fill.
        frame.fill(Qt::transparent);
        view.viewport()->render(&frame);
    }
};

// Built on the first call, which must come after main() has made the QApplication. Later calls
// reuse it, scroll position included, so each benchmark that depends on the position sets it
// first.
ShownTree& shown() {
    static ShownTree tree;
    return tree;
}

void BM_TreeViewportPaint(benchmark::State& state) {
    auto& tree = shown();
    tree.view.verticalScrollBar()->setValue(tree.view.verticalScrollBar()->maximum() / 2);
    for (auto _ : state) {
        tree.paint();
        benchmark::DoNotOptimize(tree.frame.constBits());
    }
    state.counters["rows"] = tree.model.rowCount();
}
BENCHMARK(BM_TreeViewportPaint)->Unit(benchmark::kMillisecond);

void BM_TreePageScroll(benchmark::State& state) {
    auto& tree = shown();
    QScrollBar* bar = tree.view.verticalScrollBar();
    bar->setValue(0);
    for (auto _ : state) {
        // Wraps to the top instead of stopping at the end, where further steps would move nothing:
        // with a maximum of 1000 and a page of 300 it visits 0, 300, 600, 900, then 0 again.
        const int next = bar->value() + bar->pageStep();
        bar->setValue(next > bar->maximum() ? 0 : next);
        tree.paint();
        benchmark::DoNotOptimize(tree.frame.constBits());
    }
}
BENCHMARK(BM_TreePageScroll)->Unit(benchmark::kMillisecond);

// The floor: the same viewport's names drawn as plain text lines on the same image.
void BM_ViewportTextFloor(benchmark::State& state) {
    auto& tree = shown();
    // The division rounds down, so one more row covers the partly visible one: at a height of 64,
    // 900 / 64 gives 14, and 15 rows are drawn.
    const int rows = kViewport.height() / ostrel::TreeRowDelegate::kItemHeight + 1;
    QFont font;
    for (auto _ : state) {
        tree.frame.fill(Qt::transparent);
        QPainter painter(&tree.frame);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        for (int i = 0; i < rows; ++i)
            painter.drawText(QRect(40, i * ostrel::TreeRowDelegate::kItemHeight, kViewport.width() - 80,
                                   ostrel::TreeRowDelegate::kItemHeight),
                             Qt::AlignVCenter, tree.model.data(tree.model.index(i), Qt::DisplayRole).toString());
        painter.end();
        benchmark::DoNotOptimize(tree.frame.constBits());
    }
}
BENCHMARK(BM_ViewportTextFloor)->Unit(benchmark::kMillisecond);

// Expanding and collapsing one folder of 1,000 secrets in a 10,000-row list.
void BM_ExpandThousandInTenThousand(benchmark::State& state) {
    std::vector<TreeRow> collapsed = expandedVault();
    // Index 5,000 is 250 whole groups of 20 rows, so the new folder lands between two top folders
    // and splits no subtree.
    const auto at = collapsed.begin() + static_cast<std::ptrdiff_t>(collapsed.size() / 2);
    // Far above the vault's 1 to 10,000, so the ids of the folder and its children collide with
    // none.
    const int folderN = 900000;
    TreeRow folder = row(folderN, idOf(0), 0, ostrel::crypto::NodeType::folder, false);
    collapsed.insert(at, folder);
    std::vector<TreeRow> expanded = collapsed;
    // Searched for before the flag changes, while the row still equals `folder`.
    const auto place = std::find(expanded.begin(), expanded.end(), folder);
    place->expanded = true;
    std::vector<TreeRow> children;
    for (int i = 1; i <= 1000; ++i) children.push_back(row(folderN + i, idOf(folderN), 1, ostrel::crypto::NodeType::secret, false));
    expanded.insert(place + 1, children.begin(), children.end());

    ostrel::VaultTreeModel model;
    model.setRows(collapsed);
    int inserted = 0, expands = 0;
    // Connected after the first setRows(), so the initial fill is not counted.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        inserted += last - first + 1;
    });
    bool open = false;
    for (auto _ : state) {
        // Odd iterations expand and even ones collapse, so the time reported is an average over
        // both.
        open = !open;
        expands += open;
        model.setRows(open ? expanded : collapsed);
    }
    // Comes to 1,000 when the model announces just the children as inserted; a higher figure means
    // it reinserted rows that were already there.
    state.counters["rows_inserted_per_expand"] = expands ? double(inserted) / expands : 0;
}
BENCHMARK(BM_ExpandThousandInTenThousand)->Unit(benchmark::kMillisecond);

// Heap the list keeps per row (model and laid-out view), beside the floor of the rows as
// the tree hands them over.
void BM_MemoryPerRow(benchmark::State& state) {
    const std::vector<TreeRow> rows = expandedVault();
    std::size_t floor = 0, kept = 0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        auto copy = std::make_unique<std::vector<TreeRow>>(rows);
        floor = heapInUse() - before;
        // Freed before the next reading, so that its release is not subtracted from what the model
        // and view keep.
        copy.reset();
        const std::size_t start = heapInUse();
        auto model = std::make_unique<ostrel::VaultTreeModel>();
        model->setRows(rows);
        auto view = std::make_unique<ostrel::VaultTreeView>(model.get());
        view->resize(kViewport);
        view->doItemsLayout();
        kept = heapInUse() - start;
        benchmark::DoNotOptimize(view.get());
    }
    const double n = static_cast<double>(rows.size());
    state.counters["bytes_per_row"] = static_cast<double>(kept) / n;
    state.counters["floor_bytes_per_row"] = static_cast<double>(floor) / n;
}
// A fixed count, since the result is the counters, taken from the last iteration, and not the
// time.
BENCHMARK(BM_MemoryPerRow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin as it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
