// Opening the details of a secret whose picture field holds a 20 MiB attachment, stored
// encrypted in a real media folder and read through the program's media attacher: the
// text fields show at once (the view is built in one turn of the loop), and the picture
// is decrypted, decoded and scaled on workers, so the loop never holds more than a frame
// (16 ms) beyond what the same page without the attachment costs it.
//
// - "open": building the view, text fields included, until it is first shown;
// - "until_preview": from there until the preview draws the picture (or, masked, its
//   blurred copy), with "longest_gap_ms" the longest time the loop went without a turn
//   meanwhile and "longest_hold_cpu_ms" the most CPU time the loop thread spent between
//   two turns;
// - "open viewer": tapping the shown preview until the viewer's own picture is ready;
// - the floor, measured last in the same run: the same secret's page without its picture
//   field, turned for as long as the slowest picture took.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

#include "application/core/async/detach.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_detail_row.h"
#include "application/features/media/media_preview.h"
#include "application/features/media/media_viewer.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/router/page_navigator.h"
#include "application/theme/material_icons.h"
#include "bench/bench_main.h"
#include "bench/bench_repository.h"
#include "bench/bench_support.h"
#include "bench/noise_picture.h"
#include "bench/tree_bench_services.h"
#include "domain/keys/key_types.h"

namespace {

using namespace ostrel;

// Offers nothing: the benchmark only reads what is stored.
class NoSource final : public MediaSource {
public:
    QCoro::Task<std::optional<CapturedMedia>> pick(domain::MediaKind) override { co_return std::nullopt; }
    QCoro::Task<std::optional<CapturedMedia>> capture(domain::MediaKind) override { co_return std::nullopt; }
    QCoro::Task<bool> canCapture(domain::MediaKind) override { co_return false; }
    QCoro::Task<bool> deleteOriginal(std::string) override { co_return false; }
};

using BenchServices = bench::TreeBenchServices;

struct Vault : bench::BenchRepository {
    Vault() {
        session = std::make_shared<crypto::VaultSession>(bench::await(repo.createVault("benchmark password")));
        OpenNode root = std::move(repo.reads().roots(*session).front());
        rootId = root.id;
        std::vector<domain::SecretField> text;
        for (int i = 0; i < 8; ++i) {
            text.emplace_back("f" + std::to_string(i), domain::KeyTypes::byId(i % 2 ? "password" : "card_number"),
                              "4111111111111111");
        }
        plainId = repo.treeWriter().createChild("Plain", root, *session, crypto::NodeType::secret, {.fields = text}).id;
        const Bytes picture = bench::noisePicture();
        pictureMib = static_cast<double>(picture.size()) / (1024.0 * 1024.0);
        text.emplace_back("f9", domain::KeyTypes::byId("image"), "");
        OpenNode withPicture =
            repo.treeWriter().createChild("Picture", root, *session, crypto::NodeType::secret, {.fields = text});
        pictureId = withPicture.id;
        bench::await(media.attach(pictureId, "f9", "image/png", withPicture.key, picture));
        withPicture.key.destroy();
        root.key.destroy();
        services = std::make_shared<BenchServices>(repo, session);
        tree = std::make_unique<VaultTree>(services);
        tree->build();
        bench::await(tree->loaded());
        bench::await(tree->openAll());
        VaultTree* opened = tree.get();
        attacher = std::make_shared<MediaAttacher>(media, server, source,
                                                   [opened](const std::string& id) { return opened->opened(id); });
    }

    std::shared_ptr<crypto::VaultSession> session;
    EncryptedFileStore files{dir / "media", backend};
    MediaRepository media{*db, files, backend};
    MediaStreamServer server{backend};
    NoSource source;
    std::shared_ptr<BenchServices> services;
    std::unique_ptr<VaultTree> tree;
    std::shared_ptr<MediaAttacher> attacher;
    std::string rootId, plainId, pictureId;
    double pictureMib = 0;
};

Vault& vault() {
    static Vault instance;
    return instance;
}

// The window the views open in, shown once, so that no run pays for a new window.
QWidget& window() {
    static QWidget* shown = [] {
        auto* w = new QWidget;
        w->resize(640, 900);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }();
    return *shown;
}

// The slowest time until a preview showed, which the floor then turns the loop for.
double slowestPreviewMs = 100;

std::unique_ptr<SecretDetailsView> openView(const std::string& nodeId, bool masked, QWidget* parent = &window()) {
    Vault& v = vault();
    SecretScreenServices services;
    std::shared_ptr<MediaAttacher> attacher = v.attacher;
    services.mediaAttacher = [attacher]() -> QCoro::Task<std::shared_ptr<MediaAttacher>> {
        co_return std::shared_ptr<MediaAttacher>(attacher);
    };
    auto view = std::make_unique<SecretDetailsView>(
        SecretDetailsView::Inputs{nodeId, v.rootId, v.tree.get(), services, masked, true, nullptr, {}},
        parent);
    view->resize(600, 800);
    view->show();
    return view;
}

void report(benchmark::State& state, const bench::LoopGaps& longest) {
    state.counters["longest_gap_ms"] = longest.wallMs;
    state.counters["longest_hold_cpu_ms"] = longest.cpuMs;
}

void openWithPicture(benchmark::State& state, bool masked) {
    bench::LoopGaps longest;
    double untilPreview = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<SecretDetailsView> view = openView(vault().pictureId, masked);
        // The text fields are laid out now, before the loop turns again.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        QElapsedTimer waited;
        waited.start();
        longest = longest.worst(bench::loopGapsUntil([&] {
            auto* preview = view->findChild<MediaPreview*>();
            const bool drawn = preview && !(masked ? preview->blurred() : preview->picture()).isNull();
            if (!drawn && waited.elapsed() > 30'000) {
                state.SkipWithError("the preview never showed");
                return true;
            }
            return drawn;
        }));
        untilPreview = std::max(untilPreview, static_cast<double>(waited.nsecsElapsed()) / 1e6);
    }
    slowestPreviewMs = std::max(slowestPreviewMs, untilPreview);
    report(state, longest);
    state.counters["until_preview_ms"] = untilPreview;
    state.counters["picture_mib"] = vault().pictureMib;
}

void BM_DetailsWith20MiBPicture(benchmark::State& state) { openWithPicture(state, false); }
BENCHMARK(BM_DetailsWith20MiBPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Masked: the picture is blurred (on a worker too) before anything of it shows.
void BM_DetailsWith20MiBPictureMasked(benchmark::State& state) { openWithPicture(state, true); }
BENCHMARK(BM_DetailsWith20MiBPictureMasked)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Tapping the shown preview: the viewer opens over the page with the bytes the row holds
// (shared, not copied) and decodes the picture at the viewer's size on a worker; timed
// until the viewer's picture is ready.
void BM_OpenViewerOf20MiBPicture(benchmark::State& state) {
    bench::LoopGaps longest;
    double untilPicture = 0;
    for (auto _ : state) {
        auto* root = new QWidget;
        auto* navigator = new PageNavigator(root, &window());
        navigator->resize(600, 800);
        navigator->show();
        std::unique_ptr<QWidget> owner(navigator);
        // Owned by the navigator's root page.
        SecretDetailsView* view = openView(vault().pictureId, false, root).release();
        bench::loopGapsUntil([&] {
            auto* preview = view->findChild<MediaPreview*>();
            return preview && !preview->picture().isNull();
        });
        bool ready = false;
        bool watching = false;
        QElapsedTimer clock;
        clock.start();
        auto* row = view->findChild<MediaDetailRow*>();
        detach(row, row->open());
        longest = longest.worst(bench::loopGapsUntil([&] {
            if (!watching) {
                if (auto* viewer = qobject_cast<MediaViewer*>(navigator->top())) {
                    QObject::connect(viewer, &MediaViewer::pictureReady, [&ready] { ready = true; });
                    watching = true;
                }
            }
            return ready || clock.elapsed() > 30'000;
        }));
        untilPicture = std::max(untilPicture, static_cast<double>(clock.nsecsElapsed()) / 1e6);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    }
    slowestPreviewMs = std::max(slowestPreviewMs, untilPicture);
    report(state, longest);
    state.counters["until_picture_ms"] = untilPicture;
}
BENCHMARK(BM_OpenViewerOf20MiBPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FloorDetailsWithoutAttachment(benchmark::State& state) {
    bench::LoopGaps longest;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<SecretDetailsView> view = openView(vault().plainId, false);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        QElapsedTimer waited;
        waited.start();
        longest = longest.worst(bench::loopGapsUntil([&] { return waited.elapsed() >= slowestPreviewMs; }));
    }
    report(state, longest);
    state.counters["turned_ms"] = slowestPreviewMs;
}
BENCHMARK(BM_FloorDetailsWithoutAttachment)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The icon font is loaded once per program, by its first screen, long before a secret opens.
    MaterialIcons::font(24);
    vault();
    // So is the first page of a secret, whose text first rasterises the glyphs every
    // later page shares: opened once here, so that both runs below start alike.
    {
        std::unique_ptr<SecretDetailsView> first = openView(vault().plainId, false);
        QElapsedTimer shown;
        shown.start();
        bench::loopGapsUntil([&] { return shown.elapsed() >= 100; });
    }
    return bench::runBenchmarks(argc, argv);
}
