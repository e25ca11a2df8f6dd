// The media field's previews of a 20 MiB picture: the tile and the folded preview decode
// and scale it on a worker, so the event loop keeps turning while they do.
//
// - "floor": the same picture decoded and scaled on a worker while the loop has nothing
//   else to do; its longest gap between two turns of the loop is what the machine itself
//   costs (other processes, memory traffic).
// - "tile without picture": the same tile shown with its icon only, for 100 ms: what
//   showing and painting a tile costs the loop whatever it shows.
// - "tile": from making the tile until its picture is ready, timing every turn of the
//   loop; target: the longest gap within one frame (16 ms) of the floor's. Beside each wall
//   gap, the most CPU time the loop thread itself spent between two turns: a wall gap far
//   above it is time the thread waited for a core, not work of ours.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QtConcurrent>

#include <memory>

#include "application/features/media/media_thumbnail.h"
#include "application/theme/material_icons.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "bench/noise_picture.h"

namespace {

using namespace ostrel;

const Bytes& bigPicture() {
    static const Bytes bytes = bench::noisePicture();
    return bytes;
}

MediaAttachment picture() {
    MediaAttachment media;
    media.id = "m1";
    media.mime = "image/png";
    media.byteLength = static_cast<std::int64_t>(bigPicture().size());
    return media;
}

using Gaps = bench::LoopGaps;

void report(benchmark::State& state, const Gaps& longest) {
    state.counters["longest_gap_ms"] = longest.wallMs;
    state.counters["longest_hold_cpu_ms"] = longest.cpuMs;
    state.counters["picture_mib"] = static_cast<double>(bigPicture().size()) / (1024.0 * 1024.0);
}


void BM_FloorDecodeOnAWorker(benchmark::State& state) {
    Gaps longest;
    for (auto _ : state) {
        auto bytes = std::make_shared<const Bytes>(bigPicture());
        QFutureWatcher<QImage> watcher;
        watcher.setFuture(QtConcurrent::run([bytes] {
            return QImage::fromData(bytes->data(), static_cast<int>(bytes->size()))
                .scaled(144, 144, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        }));
        longest = longest.worst(bench::loopGapsUntil([&] { return watcher.isFinished(); }));
    }
    report(state, longest);
}
BENCHMARK(BM_FloorDecodeOnAWorker)->Unit(benchmark::kMillisecond)->Iterations(5);

// The window the tiles open in, shown once, so that no run pays for a new window.
QWidget& window() {
    static QWidget* shown = [] {
        auto* w = new QWidget;
        w->resize(400, 300);
        w->show();
        QCoreApplication::processEvents();
        return w;
    }();
    return *shown;
}

void BM_TileOf20MiBPicture(benchmark::State& state) {
    Gaps longest;
    for (auto _ : state) {
        auto bytes = std::make_shared<const Bytes>(bigPicture());
        MediaThumbnail tile(picture(), bytes, {}, &window());
        tile.show();
        longest = longest.worst(bench::loopGapsUntil([&] { return !tile.picture().isNull(); }));
    }
    report(state, longest);
}
BENCHMARK(BM_TileOf20MiBPicture)->Unit(benchmark::kMillisecond)->Iterations(5);

// The second floor: the same tile without the picture's bytes (its icon only), shown and
// painted for as long as the decode above took, so that what showing a widget costs the
// loop is told apart from what the picture costs it.
void BM_FloorTileWithoutPicture(benchmark::State& state) {
    Gaps longest;
    for (auto _ : state) {
        MediaThumbnail tile(picture(), nullptr, {}, &window());
        tile.show();
        QElapsedTimer shown;
        shown.start();
        longest = longest.worst(bench::loopGapsUntil([&] { return shown.elapsed() >= 100; }));
    }
    report(state, longest);
}
BENCHMARK(BM_FloorTileWithoutPicture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bigPicture();
    // The icon font is loaded once per program, by its first screen, long before a preview.
    MaterialIcons::font(24);
    return bench::runBenchmarks(argc, argv);
}
