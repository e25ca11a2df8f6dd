// What an idle, unlocked window costs: the whole application showing the vault route
// (backdrop animating, countdown ticking) with no input for 10 s, as the share of one core
// it uses, beside the floor of an empty window of the same size idling as long; and what
// the Bluetooth gateway adds, beside the same route without it and a bare event loop.
#include "application/app/ostrel_app.h"
#include "application/core/provider_container.h"
#include "application/app/providers/providers.h"
#include "application/app/providers/stand_ins/ble_gateway.h"
#include "application/core/provider_ref.h"
#include "application/data/repositories/vault_repository.h"
#include "application/shell/session/session.h"
#include "application/shell/lifecycle/auto_lock.h"
#include "application/router/lock.h"
#include "application/router/ostrel_router.h"
#include "application/router/route_paths.h"
#include "application/shared/ostrel_backdrop.h"
#include "bench/bench_main.h"
#include "link/ble/ble_gateway.h"
#include "link/ble/qt_ble_radio.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <optional>

namespace {

using namespace ostrel;

constexpr int kIdleMs = 10'000;
const QSize kWindow(1280, 720);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void turnLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class T>
T await(QCoro::Task<T> task) {
    std::optional<T> result;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
        loop.quit();
    }();
    if (!result) loop.exec();
    return std::move(*result);
}

// The share of one core used while the event loop idles for kIdleMs.
void measureIdle(benchmark::State& state) {
    for (auto _ : state) {
        const double before = cpuSeconds();
        turnLoop(kIdleMs);
        state.SetIterationTime(kIdleMs / 1000.0);
        state.counters["core_percent"] = (cpuSeconds() - before) / (kIdleMs / 1000.0) * 100.0;
    }
}

void BM_IdleBareLoopFloor(benchmark::State& state) { measureIdle(state); }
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
    await(starting());
    measureIdle(state);
    state.counters["radio_live"] = gateway.isRadioLive() ? 1 : 0;
}
BENCHMARK(BM_IdleBluetoothGatewayStarted)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleEmptyWindowFloor(benchmark::State& state) {
    QWidget window;
    window.resize(kWindow);
    window.show();
    window.activateWindow();
    turnLoop(500);
    measureIdle(state);
}
BENCHMARK(BM_IdleEmptyWindowFloor)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The unlocked vault route; with withoutRadio, the Bluetooth gateway is the stand-in
// that does nothing, so the pair shows what the real gateway costs where there is no
// adapter (it should cost nothing: it never polls).
void idleUnlockedVaultRoute(benchmark::State& state, bool withoutRadio) {
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
    ProviderContainer container;
    if (withoutRadio) {
        container.overrideWith(bleGatewayProvider, [](ProviderRef&) { return std::make_shared<StandInBleGateway>(); });
    }
    {
        auto repository = await(container.future(vaultRepositoryProvider));
        await(repository->createVault("benchmark password")).destroy();
    }
    OstrelApp app(container);
    app.resize(kWindow);
    app.show();
    app.activateWindow();
    while (app.router().location() != RoutePaths::kUnlock) turnLoop(50);

    auto repository = await(container.future(vaultRepositoryProvider));
    auto outcome = await(repository->unlock(crypto::PasswordSecret{"benchmark password"}));
    container.read(sessionProvider)
        ->open(std::move(std::get<crypto::UnlockSuccess>(outcome).session), repository);
    container.read(lockProvider)->unlocked();
    turnLoop(1000);  // the route settles, the services start

    auto* guard = qobject_cast<AutoLock*>(app.router().currentPage());
    auto* backdrop = app.findChild<OstrelBackdrop*>();
    if (!guard || !backdrop || !backdrop->isAnimating()) {
        state.SkipWithError("the vault route is not showing an animating backdrop");
        return;
    }
    measureIdle(state);
    state.counters["backdrop_animating"] = backdrop->isAnimating() ? 1 : 0;
}

void BM_IdleUnlockedVaultRoute(benchmark::State& state) { idleUnlockedVaultRoute(state, false); }
BENCHMARK(BM_IdleUnlockedVaultRoute)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IdleUnlockedVaultRouteWithoutRadio(benchmark::State& state) { idleUnlockedVaultRoute(state, true); }
BENCHMARK(BM_IdleUnlockedVaultRouteWithoutRadio)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    return bench::runBenchmarks(argc, argv);
}
