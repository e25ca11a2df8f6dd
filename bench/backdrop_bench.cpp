// The cost of one frame of the animated backdrop at a 1280 by 720 window, beside the
// floor of simply copying such a frame (what every repaint between frames costs).
#include "application/shared/mesh_background.h"
#include "application/shared/ostrel_backdrop.h"
#include "bench/bench_main.h"

#include <QGuiApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

const QSize kWindow(1280, 720);

void BM_MeshFrame(benchmark::State& state) {
    const ostrel::OstrelColors colors = ostrel::OstrelColors::dark();
    QImage frame;
    double t = 0;
    for (auto _ : state) {
        ostrel::MeshBackground::renderFrame(frame, kWindow, 1.0, ostrel::OstrelBackdrop::kMeshRenderScale, colors,
                                            true, t);
        t += 0.01;
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_MeshFrame)->Unit(benchmark::kMillisecond);

void BM_FrameCopyFloor(benchmark::State& state) {
    QImage frame(kWindow, QImage::Format_RGB32);
    frame.fill(Qt::black);
    QImage target(kWindow, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&target);
        painter.drawImage(QPointF(0, 0), frame);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_FrameCopyFloor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return ostrel::bench::runBenchmarks(argc, argv);
}
