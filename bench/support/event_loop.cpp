/*
 * Turns the Qt event loop and reads the process's CPU time from getrusage before and after, so the
 * cost of an idle loop comes out as a share of one core. An empty window and a real one go through
 * the same measureIdle, which keeps their figures comparable.
 */
#include "bench/support/event_loop.h"

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

namespace ostrel::bench {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void turnLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool turnUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        // processEvents returns at once when nothing is pending, so this polls without sleeping.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double idleCorePercent(int ms) {
    const double before = processCpuSeconds();
    turnLoop(ms);
    // For example, 0.02 s of CPU over 1000 ms gives 2 percent.
    return (processCpuSeconds() - before) / (ms / 1000.0) * 100.0;
}

void measureIdle(benchmark::State& state, int ms) {
    for (auto _ : state) {
        state.counters["core_percent"] = idleCorePercent(ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void measureEmptyWindowIdle(benchmark::State& state, QSize size, int ms) {
    QWidget window;
    window.resize(size);
    window.show();
    window.activateWindow();
    turnLoop(500);
    measureIdle(state, ms);
}

}  // namespace ostrel::bench
