// Opening the detail view of a secret whose image attachment is 20 MiB: the text fields
// show at once (the view is built in one turn of the loop) and the picture decodes on a
// worker, so the loop never goes a frame (16 ms) without a turn while it does. Beside it,
// the floor: the same view of a secret without the attachment.
//
// - "open": building the view, text fields included, until it is first shown (the
//   attachment is looked up and read on the next turns of the loop);
// - "until_preview": from there until the decoded preview shows, with "longest_gap_ms"
//   the longest time the event loop went without a turn meanwhile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <memory>

#include "application/data/repositories/vault_repository.h"
#include "application/features/secret/controller/secret_attachments.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/vault/controller/vault_tree.h"
#include "bench/bench_main.h"
#include "bench/bench_repository.h"
#include "bench/noise_picture.h"
#include "bench/tree_bench_services.h"
#include "domain/keys/key_types.h"

namespace {

using namespace ostrel;

template <typename T>
T awaitTask(QCoro::Task<T> task) {
    std::optional<T> result;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        done = true;
    };
    QCoro::Task<> running = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::move(*result);
}
void awaitVoid(QCoro::Task<> task) {
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    QCoro::Task<> running = run();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

class MemoryAttachments : public SecretAttachments {
public:
    QCoro::Task<std::optional<Attachment>> forField(std::string, std::string fieldId) override {
        if (fieldId != "f9") co_return std::nullopt;
        co_return Attachment{"m1", "image/png", static_cast<std::int64_t>(picture.size())};
    }
    QCoro::Task<std::optional<Bytes>> read(Attachment) override { co_return Bytes(picture); }
    QCoro::Task<void> remove(Attachment) override { co_return; }
    QCoro::Task<void> pruneOrphans(std::string, std::set<std::string>) override { co_return; }
    Bytes picture = bench::noisePicture();
};

using BenchServices = bench::TreeBenchServices;

struct Vault : bench::BenchRepository {
    Vault() {
        session = std::make_shared<crypto::VaultSession>(awaitTask(repo.createVault("benchmark password")));
        OpenNode root = std::move(repo.roots(*session).front());
        rootId = root.id;
        std::vector<domain::SecretField> text;
        for (int i = 0; i < 8; ++i) {
            text.emplace_back("f" + std::to_string(i), domain::KeyTypes::byId(i % 2 ? "password" : "card_number"),
                              "4111111111111111");
        }
        plainId = repo.createChild("Plain", root, *session, crypto::NodeType::secret, {.fields = text}).id;
        text.emplace_back("f9", domain::KeyTypes::byId("image"), "", std::nullopt, std::string("m1"));
        pictureId = repo.createChild("Picture", root, *session, crypto::NodeType::secret, {.fields = text}).id;
        root.key.destroy();
        services = std::make_shared<BenchServices>(repo, session);
        tree = std::make_unique<VaultTree>(services);
        tree->build();
        awaitVoid(tree->loaded());
        awaitVoid(tree->openAll());
    }

    std::shared_ptr<crypto::VaultSession> session;
    std::shared_ptr<BenchServices> services;
    std::unique_ptr<VaultTree> tree;
    std::string rootId, plainId, pictureId;
    std::shared_ptr<MemoryAttachments> attachments = std::make_shared<MemoryAttachments>();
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

void openDetails(benchmark::State& state, bool withPicture) {
    Vault& v = vault();
    QWidget& host = window();
    double longestGap = 0;
    double untilPreview = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        SecretScreenServices services;
        services.attachments = v.attachments;
        auto view = std::make_unique<SecretDetailsView>(SecretDetailsView::Inputs{
            withPicture ? v.pictureId : v.plainId, v.rootId, v.tree.get(), services, nullptr, false, true, nullptr, {}},
            &host);
        view->resize(600, 800);
        view->show();
        // The text fields are laid out now, before the loop turns again.
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        // Until the picture shows (or, without one, for 50 ms), timing every turn of the loop.
        QElapsedTimer waited;
        waited.start();
        qint64 last = waited.nsecsElapsed();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            const qint64 now = waited.nsecsElapsed();
            longestGap = std::max(longestGap, static_cast<double>(now - last) / 1e6);
            last = now;
            auto* preview = view->findChild<QLabel*>("preview");
            if (withPicture ? preview && preview->isVisible() : waited.elapsed() >= 50) break;
            if (waited.elapsed() > 20'000) {
                state.SkipWithError("the preview never showed");
                break;
            }
        }
        untilPreview = std::max(untilPreview, static_cast<double>(waited.nsecsElapsed()) / 1e6);
    }
    state.counters["longest_gap_ms"] = longestGap;
    if (withPicture) {
        state.counters["until_preview_ms"] = untilPreview;
        state.counters["picture_mib"] = static_cast<double>(v.attachments->picture.size()) / (1024.0 * 1024.0);
    }
}

void BM_DetailsWithoutAttachment(benchmark::State& state) { openDetails(state, false); }
BENCHMARK(BM_DetailsWithoutAttachment)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DetailsWith20MiBPicture(benchmark::State& state) { openDetails(state, true); }
BENCHMARK(BM_DetailsWith20MiBPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
