#pragma once

#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/database/ostrel_database.h"
#include "application/app/providers/providers.h"
#include "tests/support/stand_ins/auto_sync.h"
#include "tests/support/stand_ins/ble_gateway.h"
#include "tests/support/stand_ins/pairing_beacon.h"
#include "tests/support/stand_ins/sharing.h"
#include "application/data/settings/settings_store.h"
#include "application/shell/session/session.h"
#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/core/time_providers.h"
#include "application/router/lock.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "tests/support/qt/fake_timers.h"
#include "tests/application/test_vault_session.h"
#include "tests/support/qt/fake_clock.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

#include <string>
#include <vector>

namespace ostrel::test {

// What the background services were asked, in order ("ble.start", "sharing.goOffline", ...).
using Journal = std::vector<std::string>;

// Hands out an object the fixture owns as a handle's instance.
template <class T, class U>
std::shared_ptr<T> borrowed(U& object) {
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// A container over a database in a temporary folder, with the fake clock and timers,
// the lifecycle the test drives, and background services that write a journal.
class LifecycleFixture : public ::testing::Test {
public:
    void SetUp() override {
        qtApp();
        auto db = database;
        container.overrideWith(ostrelDatabaseProvider,
                               [db](ProviderRef&) -> QCoro::Task<std::shared_ptr<OstrelDatabase>> {
                                   // A copy: GCC 12 moves from a capture named in co_return.
                                   co_return std::shared_ptr<OstrelDatabase>(db);
                               });
        container.overrideWith(clockProvider,
                               [this](ProviderRef&) { return borrowed<Clock>(clock); });
        container.overrideWith(timersProvider,
                               [this](ProviderRef&) { return borrowed<Timers>(timers); });
        const StandInService::Trace trace = [this](const std::string& call) {
            journal.push_back(call);
        };
        container.overrideWith(bleGatewayProvider, [trace](ProviderRef&) {
            return std::make_shared<StandInBleGateway>(trace);
        });
        container.overrideWith(sharingProvider, [trace](ProviderRef&) {
            return std::make_shared<StandInSharing>(StandInSharing::Discoverable(), trace);
        });
        container.overrideWith(autoSyncProvider,
                               [trace](ProviderRef&) { return std::make_shared<StandInAutoSync>(trace); });
        container.overrideWith(pairingBeaconProvider, [trace](ProviderRef&) {
            return std::make_shared<StandInPairingBeacon>(trace);
        });
        lockSubscription = container.listen(lockProvider, [] {});
        lock = container.read(lockProvider);
        session = container.read(sessionProvider);
        lifecycle = container.read(appLifecycleProvider);
    }

    // Writes the preferences and has the settings holder read them again.
    void storeSettings(const AppSettings& settings) {
        SettingsStore(VaultDao(*database)).write(settings);
        container.invalidate(settingsStoreProvider);
    }

    void openSession() {
        session->open(makeVaultSession(backend), nullptr);
        lock->unlocked();
    }

    // Enough turns for the guard's services, started one per turn, and what they queue.
    static void pump() {
        for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    }

    TempDir dir;
    std::shared_ptr<OstrelDatabase> database = OstrelDatabase::open(dir.path());
    FakeClock clock;
    FakeTimers timers{clock};
    Journal journal;
    crypto::DefaultCryptoBackend backend;
    ProviderContainer container;
    ProviderSubscription lockSubscription;
    std::shared_ptr<Lock> lock;
    std::shared_ptr<Session> session;
    std::shared_ptr<AppLifecycle> lifecycle;
};

}  // namespace ostrel::test
