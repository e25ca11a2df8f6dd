// How long peers attacking a receiving device over loopback TCP hold its event loop:
// garbage, bad lengths, 8 MiB offers, floods, dripping and silent peers, more connections
// than it serves, and deep nesting after an honest handshake (the link tests' attacks).
// The figure is the longest stretch of the loop thread's own CPU time between two ticks of
// a 2 ms timer, so a busy machine descheduling the thread does not count. Beside it, its
// floor from the same run: the same watch while the receiver takes an honest share as
// large as the deepest attack (its sender on the same thread, as the deep attack's is). The goal is no attack holding the loop 50 ms or more (three
// frames), and none much longer than the honest share does.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench/bench_main.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/link/link_test_support.h"
#include "tests/link/share/loopback_attacks.h"

namespace {

using namespace ostrel;
using namespace ostrel::link;

constexpr double kGoalMs = 50;

struct Devices {
    std::shared_ptr<crypto::CryptoBackend> backend = std::make_shared<crypto::DefaultCryptoBackend>();
    std::shared_ptr<const DeviceIdentity> phone = testing::makeIdentity(*backend, "Phone");
    std::shared_ptr<const DeviceIdentity> attacker = testing::makeIdentity(*backend, "Attacker");
    std::shared_ptr<const DeviceIdentity> laptop = testing::makeIdentity(*backend, "Laptop");
};

double milliseconds(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Each iteration's time is the longest hold it saw; the worst of all is a counter too.
void report(benchmark::State& state, const testing::LoopWatch& watch, double& worstMs) {
    const double ms = milliseconds(watch.longestStall);
    worstMs = std::max(worstMs, ms);
    state.SetIterationTime(ms / 1000);
    state.counters["worst_ms"] = worstMs;
    state.counters["goal_ms"] = kGoalMs;
    state.counters["heap_growth_MiB"] = static_cast<double>(watch.peakHeapGrowth) / (1024 * 1024);
}

void BM_LongestLoopHoldUnderAttack(benchmark::State& state) {
    Devices devices;
    double worstMs = 0;
    for (auto _ : state) {
        testing::AttackedReceiver receiver(devices.backend, devices.phone);
        testing::LoopbackAttacks attacks(*devices.backend, devices.attacker);
        testing::LoopWatch watch;
        const std::vector<std::string> unsettled = attacks.runAll(receiver);
        if (!unsettled.empty()) {
            state.SkipWithError(("the receiver did not settle after " + unsettled.front()).c_str());
            return;
        }
        report(state, watch, worstMs);
    }
}
BENCHMARK(BM_LongestLoopHoldUnderAttack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The floor: an honest share as large as the deepest attack's payload.
void BM_LongestLoopHoldHonestShare(benchmark::State& state) {
    Devices devices;
    const std::size_t bytes = testing::LoopbackAttacks(*devices.backend, devices.attacker).deepPayloadBytes();
    ShareNode node{"Archive", "secret", "", std::nullopt, {}, {}};
    node.fields.push_back(Json{{"i", "1"}, {"k", "note"}, {"v", std::string(bytes, 'a')}});
    const SharePayload payload{ShareScope::secrets, {node}, "Laptop", 1, std::nullopt};
    double worstMs = 0;
    for (auto _ : state) {
        testing::AttackedReceiver receiver(devices.backend, devices.phone);
        testing::LoopWatch watch;
        if (!testing::shareHonestly(devices.backend, receiver, devices.laptop, payload)) {
            state.SkipWithError("the honest share did not arrive");
            return;
        }
        report(state, watch, worstMs);
    }
}
BENCHMARK(BM_LongestLoopHoldHonestShare)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
