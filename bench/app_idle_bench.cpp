// What an idle, unlocked window costs: the whole application showing the vault route
// (backdrop animating, countdown ticking) with no input for 10 s, as the share of one core
// it uses, beside the floor of an empty window of the same size idling as long; and what
// the Bluetooth gateway adds, beside the same route without it and a bare event loop.
#include "application/app/ostrel_app.h"
#include "application/shell/lifecycle/auto_lock.h"
#include "application/router/ostrel_router.h"
#include "application/shared/ostrel_backdrop.h"
#include "bench/bench_main.h"
#include "bench/bench_support.h"
#include "bench/support/event_loop.h"
#include "bench/support/private_network.h"
#include "bench/support/vault_program.h"
#include "link/ble/ble_gateway.h"
#include "link/ble/qt_ble_radio.h"

#include <benchmark/benchmark.h>
#include <QApplication>

#include <cstdio>

namespace {

using namespace ostrel;

constexpr int kIdleMs = 10'000;
const QSize kWindow(1280, 720);

void BM_IdleBareLoopFloor(benchmark::State& state) { bench::measureIdle(state, kIdleMs); }
BENCHMARK(BM_IdleBareLoopFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The Bluetooth gateway alone, started over the real adapter (or over none, where this
// machine has none), beside the bare loop above.
void BM_IdleBluetoothGatewayStarted(benchmark::State& state) {
    link::BleRadio radio = link::makeQtBleRadio();
    link::BleGateway gateway(*radio.central, *radio.peripheral);
    auto starting = [&]() -> QCoro::Task<bool> {
        auto task = gateway.start();
        co_await task;
        co_return true;
    };
    bench::await(starting());
    bench::measureIdle(state, kIdleMs);
    state.counters["radio_live"] = gateway.isRadioLive() ? 1 : 0;
}
BENCHMARK(BM_IdleBluetoothGatewayStarted)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleEmptyWindowFloor(benchmark::State& state) { bench::measureEmptyWindowIdle(state, kWindow, kIdleMs); }
BENCHMARK(BM_IdleEmptyWindowFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The unlocked vault route; with withoutRadio, the Bluetooth gateway is the stand-in
// that does nothing, so the pair shows what the real gateway costs where there is no
// adapter (it should cost nothing: it never polls).
void idleUnlockedVaultRoute(benchmark::State& state, bool withoutRadio) {
    bench::VaultProgram program({.window = kWindow, .realRadio = !withoutRadio});
    program.unlocking()();
    bench::turnLoop(1000);  // the route settles, the services start

    auto* guard = qobject_cast<AutoLock*>(program.app->router().currentPage());
    auto* backdrop = program.app->findChild<OstrelBackdrop*>();
    if (!guard || !backdrop || !backdrop->isAnimating()) {
        state.SkipWithError("the vault route is not showing an animating backdrop");
        return;
    }
    bench::measureIdle(state, kIdleMs);
    state.counters["backdrop_animating"] = backdrop->isAnimating() ? 1 : 0;
}

void BM_IdleUnlockedVaultRoute(benchmark::State& state) { idleUnlockedVaultRoute(state, false); }
BENCHMARK(BM_IdleUnlockedVaultRoute)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleUnlockedVaultRouteWithoutRadio(benchmark::State& state) { idleUnlockedVaultRoute(state, true); }
BENCHMARK(BM_IdleUnlockedVaultRouteWithoutRadio)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // The whole program runs here: its LAN beacon and listener get an interface of their own.
    if (!ostrel::bench::isolateNetwork()) {
        std::fprintf(stderr, "no network namespace of its own (run as root): the program is not started\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
