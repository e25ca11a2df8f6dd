/*
 * Starts the program over a private or reused data folder, filling a vault first when asked,
 * through the same container the app is then built on. The function from unlocking() opens the
 * session and lock() closes it, both through that container's providers. Arrival at a route is
 * judged by the router's location.
 */
#include "bench/support/vault_program.h"

#include <variant>

#include "application/app/providers/providers.h"
#include "tests/support/stand_ins/ble_gateway.h"
#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/router/lock.h"
#include "application/router/ostrel_router.h"
#include "application/router/route_paths.h"
#include "application/shell/lifecycle/auto_lock.h"
#include "application/shell/session/session.h"
#include "bench/bench_support.h"
#include "bench/support/event_loop.h"

namespace ostrel::bench {

namespace {

// How long the set-up waits for the window to reach a route: far more than it takes.
constexpr int kRouteLimitMs = 120'000;

}  // namespace

VaultProgram::VaultProgram(const Options& options) {
    dataPath = options.dataHome.isEmpty() ? dataHome.path() : options.dataHome;
    // Set before the container is first asked for a provider, so that whatever resolves the XDG
    // data folder finds this one.
    qputenv("XDG_DATA_HOME", dataPath.toUtf8());
    if (!options.realRadio) {
        container.overrideWith(bleGatewayProvider, [](ProviderRef&) { return std::make_shared<StandInBleGateway>(); });
    }
    if (options.fill) {
        auto repository = await(container.future(vaultRepositoryProvider));
        auto database = await(container.future(ostrelDatabaseProvider));
        crypto::VaultSession session = await(repository->createVault(kPassword));
        // Filling is not measured: no wait for the disk at each of its commits.
        database->connection().exec("PRAGMA synchronous = OFF");
        std::vector<OpenNode> secrets =
            fillFolders(*repository, session, options.folders, options.perFolder, &folderIds);
        database->connection().exec("PRAGMA synchronous = FULL");
        // The nodes come back open, each with its key; keys and session are destroyed because the
        // app starts locked.
        for (OpenNode& secret : secrets) secret.key.destroy();
        session.destroy();
    }
    app = std::make_unique<OstrelApp>(container);
    app->resize(options.window);
    app->show();
    app->activateWindow();
    turnUntil([&] { return app->router().location() == RoutePaths::kUnlock; }, kRouteLimitMs);
}

// The vault screen sits inside an AutoLock, so the page is unwrapped first; a page or child of
// another type gives null.
VaultScreen* VaultProgram::screen() const {
    auto* guard = qobject_cast<AutoLock*>(app->router().currentPage());
    return guard ? qobject_cast<VaultScreen*>(guard->child()) : nullptr;
}

bool VaultProgram::unlocked() const { return app->router().location() == RoutePaths::kVault; }

std::function<void()> VaultProgram::unlocking() {
    auto repository = await(container.future(vaultRepositoryProvider));
    auto outcome = await(repository->unlock(crypto::PasswordSecret{kPassword}));
    // std::get throws for any outcome but success, so a failed unlock stops here and not in the
    // returned function.
    auto session = std::make_shared<crypto::VaultSession>(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
    // The session is moved out when this runs, so each returned function is good for one call,
    // made while this program still exists.
    return [this, repository, session] {
        container.read(sessionProvider)->open(std::move(*session), repository);
        container.read(lockProvider)->unlocked();
    };
}

void VaultProgram::lock() {
    container.read(sessionProvider)->close();
    container.read(lockProvider)->lock(false, std::nullopt);
    turnUntil([&] { return app->router().location() == RoutePaths::kUnlock && !app->router().isTransitioning(); },
              kRouteLimitMs);
    turnLoop(200);
}

}  // namespace ostrel::bench
