// What the benchmark programs that run the event loop share: turning it for a while or
// until something holds, the CPU the process spends meanwhile, and the share of one core
// an idle loop (or an empty window, the floor every idle window is read against) costs.
#pragma once

#include <benchmark/benchmark.h>

#include <QSize>

#include <functional>

namespace ostrel::bench {

// The CPU time the whole process has used (every thread, user and system), in seconds.
double processCpuSeconds();

// Turns the event loop for `ms` milliseconds.
void turnLoop(int ms);

// Turns the event loop until `done` holds or `limitMs` passed; whether it holds.
bool turnUntil(const std::function<bool()>& done, int limitMs = 30'000);

// The share of one core, in percent, the process uses while the loop idles for `ms`.
double idleCorePercent(int ms);

// Each iteration idles the loop for `ms` and reports it as its manual time, with the share
// of one core it cost as the counter "core_percent".
void measureIdle(benchmark::State& state, int ms);

// The floor of an idle window: an empty top-level window of `size`, shown and settled,
// measured as measureIdle measures.
void measureEmptyWindowIdle(benchmark::State& state, QSize size, int ms);

}  // namespace ostrel::bench
