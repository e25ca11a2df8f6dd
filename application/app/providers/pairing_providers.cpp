// The composition root's pairing: the controller over the program's own services, the
// beacon that makes this device findable for a new one, and the hotspot state.
#include "application/app/providers/pairing_providers.h"

#include <QPointer>

#include "application/app/providers/link_delay.h"
#include "application/app/providers/providers.h"
#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/data/history/history_recorder.h"
#include "application/data/repositories/vault_repository.h"
#include "application/data/settings/settings_store.h"
#include "application/data/sync/device_identity_store.h"
#include "application/data/sync/device_sync_service.h"
#include "application/data/sync/membership_service.h"
#include "application/features/pairing/controller/hotspot_session.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/features/pairing/controller/presence_pairing_beacon.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/data/repositories/settings_lockout_store.h"
#include "application/services/auto_sync.h"
#include "application/services/ble_gateway.h"
#include "application/core/time_providers.h"
#include "application/shell/session/session.h"
#include "application/shell/settings/settings.h"
#include "common/current_failure.h"
#include "crypto/vault/unlock_secret.h"
#include "link/ble/ble_gateway.h"
#include "link/ble/bluetooth_rung.h"
#include "link/hotspot/platform_hotspot.h"
#include "link/lan/lan_rendezvous.h"
#include "link/rendezvous/connect_ladder.h"
#include "link/transport/connect_to_peer.h"
#include "link/transport/local_addresses.h"

namespace ostrel {

namespace {

// Passes the pairing's hotspot calls to the platform's hotspot, which lives as long as this
// object.
class PlatformPairingHotspot final : public PairingHotspot {
public:
    QCoro::Task<bool> canHost() override { return m_hotspot.canHost(); }
    QCoro::Task<link::HotspotCredentials> host(link::HotspotCredentials wanted) override {
        QCoro::Task<link::HotspotCredentials> hosting = m_hotspot.host(wanted);
        link::HotspotCredentials inUse = co_await std::move(hosting);
        co_return inUse;
    }
    // A failure thrown while joining becomes a plain false, so the caller has one answer for "not
    // joined". host() differs: its exceptions reach the caller.
    QCoro::Task<bool> join(link::HotspotCredentials credentials) override {
        try {
            QCoro::Task<bool> joining = m_hotspot.join(credentials);
            const bool joined = co_await std::move(joining);
            co_return joined;
        } catch (...) {
            co_return false;
        }
    }
    QCoro::Task<void> stop() override { return m_hotspot.stop(); }

private:
    link::PlatformHotspot m_hotspot;
};

// Where the lock-out rows cannot be read (the database has not opened, or failed to):
// locked for the longest delay, and nothing it is told is kept.
class RefusingLockoutStore final : public LockoutStore {
public:
    // The clock is held by reference, so it has to outlive the store.
    explicit RefusingLockoutStore(const Clock& clock) : m_clock(clock) {}
    // The end of the lock is worked out from the present moment at each load, so it moves along
    // with the clock. A load at 1000 ms gives 1000 plus the delay, one at 5000 ms gives 5000 plus
    // the delay. Waiting therefore does not wear this lock down.
    LockoutRecord load() override {
        constexpr int kFailures = 8;  // the schedule's longest delay
        return {kFailures, m_clock.nowMs() + GuessLockout::delayAfter(kFailures)};
    }
    // Dropping the record means that neither a success nor a failure reported here can change what
    // the next load returns.
    void save(const LockoutRecord&) override {}

private:
    const Clock& m_clock;
};

// Turns a container that is gone into an exception, where dereferencing the null pointer would be
// undefined behaviour. Call it again after a wait instead of keeping the reference across one.
ProviderContainer& alive(const QPointer<ProviderContainer>& container) {
    if (!container) throw std::logic_error("the composition root is gone");
    return *container;
}

// Awaits an asynchronous handle starting from a weak pointer. The pointer is taken by value, so
// the coroutine has its own copy, and the container is checked when the call starts. The handle is
// only a reference; callers here pass the providers declared at namespace scope, which outlast the
// wait.
template <class T>
QCoro::Task<std::shared_ptr<T>> future(QPointer<ProviderContainer> container, const FutureProvider<T>& handle) {
    QCoro::Task<std::shared_ptr<T>> getting = alive(container).future(handle);
    std::shared_ptr<T> value = co_await std::move(getting);
    co_return value;
}

link::PurposeGateway& gatewayOf(ProviderContainer& container) {
    static link::NoPurposeGateway none;
    link::BleGateway* links = container.read(bleGatewayProvider)->links();
    if (links) return *links;
    return none;
}

// True only if all three conditions hold: a session is open, its payload is marked as master, and
// its role is unlock. A master payload with another role gives false, as does a locked vault.
bool masterSessionOpen(ProviderContainer& container) {
    const std::shared_ptr<crypto::VaultSession>& session = container.read(sessionProvider)->state();
    return session && session->payload().isMaster && session->payload().role == crypto::IdentityRole::unlock;
}

// Gives the pairing controller what it needs from the program. The container is held weakly and
// asked at the time of the call, so rebuilt handles are picked up. A missing container mostly
// surfaces as an exception from alive(): plain functions throw it at the call, coroutines when
// their task is awaited.
class ShellPairingServices final : public PairingServices {
public:
    explicit ShellPairingServices(ProviderContainer& container) : m_container(&container) {}

    crypto::CryptoBackend& backend() override { return *alive(m_container).read(cryptoBackendProvider); }
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> identity() override {
        // Awaited here instead of returned directly, because a task for a mutable identity does
        // not convert to a task for a const one, while the pointer itself does.
        QCoro::Task<std::shared_ptr<link::DeviceIdentity>> getting = future(m_container, deviceIdentityProvider);
        std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
        co_return identity;
    }
    QCoro::Task<std::shared_ptr<link::PeerStore>> peerStore() override { return future(m_container, peerStoreProvider); }
    std::unique_ptr<link::ConnectLadder> makeLadder(std::shared_ptr<const link::DeviceIdentity> identity) override {
        ProviderContainer& container = alive(m_container);
        const link::RendezvousOptions options{std::nullopt, identity->displayName, identity->fingerprint(),
                                              Pairing::kPairServiceType};
        // Options and factory are captured by value, so the maker can still be called after this
        // function has returned and does not go back to the container.
        link::RendezvousMaker maker = [options, factory = *container.read(pairingRendezvousFactoryProvider)] {
            return factory(options);
        };
        const link::Delay delay = linkDelayOf(container.read(timersProvider));
        std::vector<std::unique_ptr<link::LadderRung>> rungs;
        // The LAN rung goes in first and the Bluetooth rung second. Both get the same delay, so
        // their limits run on the program's timers.
        rungs.push_back(std::make_unique<link::LanDialRung>(maker, link::LanDialRung::kWifiLimit, delay));
        // Without links there is no Bluetooth rung, and the ladder consists of the LAN rung alone.
        if (link::BleGateway* links = container.read(bleGatewayProvider)->links()) {
            rungs.push_back(std::make_unique<link::BluetoothRung>(*links, link::BluetoothRung::kLimit, delay));
        }
        // No hotspot rung: this platform has no hotspot service to raise or join one.
        return std::make_unique<link::ConnectLadder>(std::move(rungs));
    }
    QCoro::Task<void> wait(std::chrono::milliseconds duration) override {
        // The local pointer keeps the timers alive until the wait is over, since waitFor gets them
        // by reference.
        const std::shared_ptr<Timers> timers = alive(m_container).read(timersProvider);
        QCoro::Task<void> waiting = waitFor(*timers, duration);
        co_await std::move(waiting);
    }
    // The pairing handle is disposed of automatically once nobody listens. This listener does
    // nothing when called; its existence keeps the controller in place until the returned token is
    // released. The token still destroys the subscription properly although its type is void,
    // because a shared_ptr remembers how its object was made.
    std::shared_ptr<void> holdAlive() override {
        auto subscription = std::make_shared<ProviderSubscription>(alive(m_container).listen(pairingProvider, [] {}));
        return subscription;
    }

    // A missing container counts as "no master session" here instead of throwing. The namespace
    // has to be named: without it the call would find this member function and not the free one.
    bool masterSessionOpen() override { return m_container && ostrel::masterSessionOpen(*m_container); }
    QCoro::Task<void> reconcileDirectory() override {
        QCoro::Task<std::shared_ptr<MembershipService>> gettingMembership = future(m_container, membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(gettingMembership);
        // The container is checked again at this second lookup, since it may have gone while the
        // membership was being built.
        QCoro::Task<std::shared_ptr<link::PeerStore>> gettingPeers = future(m_container, peerStoreProvider);
        std::shared_ptr<link::PeerStore> peers = co_await std::move(gettingPeers);
        QCoro::Task<void> reconciling = membership->reconcileDirectory(*peers);
        co_await std::move(reconciling);
    }
    QCoro::Task<std::optional<StaleMember>> staleMemberFor(std::string deviceSignature, Bytes deviceKey) override {
        QCoro::Task<std::shared_ptr<MembershipService>> getting = future(m_container, membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(getting);
        const std::optional<DeviceEntry> entry = membership->staleEntryFor(deviceSignature, deviceKey);
        // Having no stale entry is an ordinary answer, not an error.
        if (!entry) co_return std::nullopt;
        co_return StaleMember{entry->name, entry->deviceKey, entry->encryptionKey};
    }
    QCoro::Task<void> removeMember(StaleMember member) override {
        QCoro::Task<std::shared_ptr<MembershipService>> getting = future(m_container, membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(getting);
        // Fetched after the wait, so this is the session open now and not the one at the time of
        // the call. The shared pointer keeps it alive through the removal.
        const std::shared_ptr<crypto::VaultSession> session = alive(m_container).read(sessionProvider)->state();
        // Removal needs a session, and this stops it before the membership or the peer store has
        // been touched.
        if (!session) throw std::logic_error("no open session");
        // The membership goes first: if this throws, the peer store is left as it was and the
        // device is not forgotten while still a member.
        membership->remove(*session, member.exchangeKey, member.deviceKey);
        QCoro::Task<std::shared_ptr<link::PeerStore>> gettingPeers = future(m_container, peerStoreProvider);
        std::shared_ptr<link::PeerStore> peers = co_await std::move(gettingPeers);
        QCoro::Task<void> forgetting = peers->forget(member.deviceKey);
        co_await std::move(forgetting);
    }
    QCoro::Task<void> admit(Bytes exchangeKey, Bytes identityKey, std::string name,
                            std::string deviceSignature) override {
        QCoro::Task<std::shared_ptr<MembershipService>> getting = future(m_container, membershipServiceProvider);
        std::shared_ptr<MembershipService> membership = co_await std::move(getting);
        const std::shared_ptr<crypto::VaultSession> session = alive(m_container).read(sessionProvider)->state();
        // Unlike removal, admission is not refused without an open session; the membership service
        // then receives a null pointer.
        membership->admit(exchangeKey, identityKey, name, deviceSignature, session.get());
    }
    // The link is only borrowed, so the caller must keep it alive until the task has finished.
    QCoro::Task<void> sendFullVault(link::DeviceLink& link) override {
        QCoro::Task<std::shared_ptr<DeviceSyncService>> getting = future(m_container, deviceSyncServiceProvider);
        std::shared_ptr<DeviceSyncService> sync = co_await std::move(getting);
        QCoro::Task<void> sending = sync->sendFullVault(link);
        co_await std::move(sending);
    }
    QCoro::Task<void> startAutoSync() override { return alive(m_container).read(autoSyncProvider)->start(); }

    QCoro::Task<void> receiveOnce(link::DeviceLink& link) override {
        QCoro::Task<std::shared_ptr<DeviceSyncService>> getting = future(m_container, deviceSyncServiceProvider);
        std::shared_ptr<DeviceSyncService> sync = co_await std::move(getting);
        QCoro::Task<void> receiving = sync->receiveOnce(link);
        co_await std::move(receiving);
    }
    QCoro::Task<crypto::UnlockOutcome> unlock(std::string password) override {
        QCoro::Task<std::shared_ptr<VaultRepository>> getting = future(m_container, vaultRepositoryProvider);
        std::shared_ptr<VaultRepository> repository = co_await std::move(getting);
        // Kept in a local so that the secret exists until the unlock below has completed. The
        // password is moved into it, not copied.
        const crypto::UnlockSecret secret{crypto::PasswordSecret(std::move(password))};
        QCoro::Task<crypto::UnlockOutcome> unlocking = repository->unlock(secret);
        crypto::UnlockOutcome outcome = co_await std::move(unlocking);
        co_return outcome;
    }
    // Makes a new lock-out per call, and the choice of store is fixed for that object. One made
    // while the database is still opening keeps refusing; calling again after it has opened gives
    // one over the stored rows.
    std::unique_ptr<GuessLockout> lockout() override {
        // The unlock screen's own rows, so both count one escalating lock-out. Until they
        // can be read, no guess may go uncounted: the lock-out refuses every attempt.
        ProviderContainer& container = alive(m_container);
        const Clock& clock = *container.read(clockProvider);
        // Looks at the database handle's present state without waiting, as this function is not a
        // coroutine. Still loading and failed to open both count as having no value.
        const AsyncValue<OstrelDatabase> database = container.state(ostrelDatabaseProvider);
        if (!database.hasValue())
            return std::make_unique<GuessLockout>(std::make_shared<RefusingLockoutStore>(clock), wallClockOf(container.read(clockProvider)),
                                                  GuessLockout::StoreFaults::outlive);
        return std::make_unique<GuessLockout>(std::make_shared<SettingsLockoutStore>(VaultDao(*database.value)),
                                              wallClockOf(container.read(clockProvider)), GuessLockout::StoreFaults::outlive);
    }
    QCoro::Task<void> renameDevice(std::string name) override {
        QCoro::Task<std::shared_ptr<DeviceIdentityStore>> getting = future(m_container, deviceIdentityStoreProvider);
        std::shared_ptr<DeviceIdentityStore> store = co_await std::move(getting);
        QCoro::Task<void> renaming = store->rename(std::move(name));
        co_await std::move(renaming);
        // The built identity still carries the old name, so it is dropped and made anew on the
        // next use. With the container gone there is nothing to refresh, and the rename, already
        // done, still counts as a success.
        if (m_container) m_container->invalidate(deviceIdentityProvider);
    }
    QCoro::Task<void> syncNow() override { return alive(m_container).read(autoSyncProvider)->syncNow(); }
    void openSession(crypto::VaultSession session) override {
        ProviderContainer& container = alive(m_container);
        const AsyncValue<VaultRepository> repository = container.state(vaultRepositoryProvider);
        // The session opens even if the repository is not built yet; it then gets an empty pointer
        // in its place.
        container.read(sessionProvider)
            ->open(std::move(session), repository.hasValue() ? repository.value : std::shared_ptr<VaultRepository>());
    }
    void recordLinked(std::string peerName, std::optional<QString> transport) override {
        // Everything is passed as a parameter and nothing captured. A coroutine copies its
        // parameters into its own frame, but captures stay in the lambda object, which ends with
        // this function while the recording may still be waiting.
        auto recording = [](QPointer<ProviderContainer> container, std::string name,
                            std::optional<std::string> label) -> QCoro::Task<void> {
            try {
                QCoro::Task<std::shared_ptr<HistoryRecorder>> getting = future(container, historyRecorderProvider);
                std::shared_ptr<HistoryRecorder> recorder = co_await std::move(getting);
                recorder->record(HistoryKind::linked,
                                 HistoryRecorder::Details{.peerName = name, .transport = label});
                // Drops the loaded history so that the next read includes the new entry. The
                // container is checked because the wait above may have outlasted it.
                if (container) container->invalidate(connectionHistoryProvider);
            } catch (...) {
                // The recording is detached, so no caller is left to receive the exception. It is
                // logged, and the link itself stands without its history entry.
                qCWarning(lcHistory, "recording a new link in the history failed: %s",
                          currentFailure().c_str());
            }
        };
        std::optional<std::string> label;
        if (transport) label = transport->toStdString();
        detach(m_container.data(), recording(m_container, std::move(peerName), std::move(label)));
    }

    std::vector<std::string> localHosts() override { return (*alive(m_container).read(localAddressesProvider))(); }
    QCoro::Task<std::unique_ptr<link::LanListener>> bindListener() override { return link::LanListener::bind(); }
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dial(std::string host, int port) override {
        QCoro::Task<std::unique_ptr<link::SocketChannel>> connecting =
            link::connectToPeer(link::DiscoveredPeer{"", {std::move(host)}, port, std::nullopt, std::nullopt});
        std::unique_ptr<link::SocketChannel> channel = co_await std::move(connecting);
        // The channel is awaited first because the pointer converts to the interface type, while
        // the task holding it does not.
        co_return std::unique_ptr<link::MessageChannel>(std::move(channel));
    }
    // No QR advertisement and no short-range proximity beacon on this platform yet.
    QCoro::Task<std::unique_ptr<link::QrAdvertiser>> advertiseQr(std::string) override {
        // A null advertiser tells the caller that nothing is being advertised.
        co_return std::unique_ptr<link::QrAdvertiser>();
    }
    bool bluetoothPoweredOn() override { return false; }
    QCoro::Task<std::unique_ptr<link::MessageChannel>> connectQrBluetooth(std::string) override {
        // Not a coroutine, so this is thrown by the call itself, before there is a task to await.
        throw std::runtime_error("this device cannot scan for a code over Bluetooth");
    }
    std::unique_ptr<PairingHotspot> hotspot() override { return std::make_unique<PlatformPairingHotspot>(); }
    std::unique_ptr<HostProximity> hostProximity() override { return nullptr; }

private:
    QPointer<ProviderContainer> m_container;
};

}  // namespace

const Provider<Pairing> pairingProvider(
    "pairingProvider", ProviderLifetime::AutoDispose, [](ProviderRef& ref) {
        auto pairing = std::make_shared<Pairing>(std::make_shared<ShellPairingServices>(ref.container()));
        // The dispose callback holds the controller weakly, so registering it does not prolong the
        // controller's life.
        std::weak_ptr<Pairing> weak = pairing;
        ref.onDispose([weak] {
            // Disposal is asynchronous and may outlast the handle's own pointer. The callback
            // given to detach does nothing but carry a share of the controller, which lasts as
            // long as that callback is kept.
            if (std::shared_ptr<Pairing> held = weak.lock()) detach(held.get(), held->dispose(), [held] {});
        });
        return pairing;
    });

const Provider<LocalAddressLister> localAddressesProvider(
    "localAddressesProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<LocalAddressLister>(link::usableLocalAddresses); });

// Both makeLadder and the beacon below copy their factory from this handle, so replacing its value
// changes how both find peers.
const Provider<link::RendezvousFactory> pairingRendezvousFactoryProvider(
    "pairingRendezvousFactoryProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<link::RendezvousFactory>(link::platformRendezvousFactory); });

const Provider<HotspotSession> hotspotSessionProvider(
    "hotspotSessionProvider", ProviderLifetime::Kept, [](ProviderRef&) { return std::make_shared<HotspotSession>(); });

// Builds the beacon from functions instead of fixed values: setting, session, identity and gateway
// are looked up when the beacon asks. They hold the container weakly, so a beacon that outlives it
// does not touch a destroyed object.
const Provider<PairingBeacon> pairingBeaconProvider(
    "pairingBeaconProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> std::shared_ptr<PairingBeacon> {
        QPointer<ProviderContainer> container(&ref.container());
        PresencePairingBeacon::Inputs inputs;
        inputs.discoverable = [container] {
            // Uses the default setting while the stored ones are not available. A missing
            // container means not discoverable.
            return container && container->read(settingsProvider)->valueOrDefaults().discoverable;
        };
        inputs.masterSession = [container] { return container && masterSessionOpen(*container); };
        inputs.identity = [container]() -> QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> {
            QCoro::Task<std::shared_ptr<link::DeviceIdentity>> getting = future(container, deviceIdentityProvider);
            std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
            co_return identity;
        };
        // Copied once at creation, unlike the inputs around it, so a factory replaced later does
        // not reach an existing beacon.
        inputs.makeRendezvous = *ref.read(pairingRendezvousFactoryProvider);
        // A device without links still gets a gateway from gatewayOf; only a missing container
        // throws.
        inputs.gateway = [container]() -> link::PurposeGateway& { return gatewayOf(alive(container)); };
        inputs.handle = [container](std::unique_ptr<link::MessageChannel> channel, bool iConnected) {
            if (!container) {
                // No controller can be reached any more, and this function owns the channel, so it
                // has to dispose of it itself.
                link::dropChannel(std::move(channel));
                return;
            }
            // The controller is read when the link arrives.
            std::shared_ptr<Pairing> pairing = container->read(pairingProvider);
            detach(pairing.get(), pairing->handleLink(std::move(channel), iConnected));
        };
        return std::make_shared<PresencePairingBeacon>(std::move(inputs));
    });

}  // namespace ostrel
