/*
 * Connects the pairing widgets to the provider container: it builds the join panel and the
 * add-device screen, and attaches the incoming listener and the removal-password nudge to widgets
 * that already exist. In each case the pairing controller is obtained through a watch tied to a
 * helper object, which ends up as a child of the widget, so the controller is held while the
 * widget stands. The widgets receive callbacks and services instead of the container itself.
 * Questions about the Bluetooth radio go through one shared power object over the gateway's
 * central manager, which may be absent.
 */
#include "application/app/providers/pairing_view_providers.h"

#include <QPointer>

#include "application/app/providers/link_delay.h"
#include "application/app/providers/membership_seam.h"
#include "application/app/providers/pairing_providers.h"
#include "application/app/providers/preferences_providers.h"
#include "application/app/providers/providers.h"
#include "application/core/async/detach.h"
#include "application/core/holder_watch.h"
#include "application/core/provider_container.h"
#include "application/core/provider_ref.h"
#include "application/core/time_providers.h"
#include "application/features/pairing/controller/add_device_pairing_active.h"
#include "application/features/pairing/controller/pairing.h"
#include "application/features/pairing/view/add_device_screen.h"
#include "application/features/pairing/view/bluetooth_power.h"
#include "application/features/pairing/view/incoming_pairing_listener.h"
#include "application/features/pairing/view/join_pairing_panel.h"
#include "application/features/pairing/view/radio_prompt.h"
#include "application/features/pairing/view/reachability.h"
#include "application/features/pairing/view/removal_password_nudge.h"
#include "application/features/settings/controller/device_name_controller.h"
#include "application/services/ble_gateway.h"
#include "application/services/pairing_beacon.h"
#include "common/completer.h"
#include "link/ble/ble_radio.h"

namespace ostrel {

namespace {

// The adapter's central role, which every Bluetooth consumer of the process shares.
class AdapterBluetoothPower final : public BluetoothPower {
public:
    AdapterBluetoothPower(link::BleCentralManager* central, link::Delay delay)
        : m_central(central), m_delay(std::move(delay)) {
        // Without a central manager nothing is connected, so poweredChanged is not emitted from
        // here, and isPoweredOn and requestEnable answer false.
        if (m_central) {
            connect(m_central, &link::BleRole::stateChanged, this,
                    [this](link::BleAdapterState state) { emit poweredChanged(state == link::BleAdapterState::poweredOn); });
        }
    }
    // Permission does not depend on the central manager, so unlike the two calls below it is
    // requested even when there is no adapter.
    QCoro::Task<bool> requestPermission() override {
        QCoro::Task<bool> asking = link::BluetoothPermission::request();
        co_return co_await std::move(asking);
    }
    QCoro::Task<bool> requestEnable() override {
        if (!m_central) co_return false;
        QCoro::Task<bool> asking = link::requestBluetoothOn(*m_central, m_delay);
        co_return co_await std::move(asking);
    }
    QCoro::Task<bool> isPoweredOn() override {
        if (!m_central) co_return false;
        QCoro::Task<bool> reading = link::bluetoothPoweredOn(*m_central, m_delay);
        co_return co_await std::move(reading);
    }

private:
    // A guarded pointer, because the manager belongs to the gateway: it reads as null once the
    // manager is destroyed, which is why the calls test it again instead of relying on the
    // constructor's check.
    QPointer<link::BleCentralManager> m_central;
    link::Delay m_delay;
};

// Whether the device has an address another one could reach, as the program lists them.
std::function<bool()> hasUsableAddress(ProviderContainer& container) {
    // The lister is read from the container once but run at each question, so a network that comes
    // up after the screen was built is still noticed. The closure shares ownership of it and needs
    // no container later.
    std::shared_ptr<LocalAddressLister> addresses = container.read(localAddressesProvider);
    return [addresses] { return !(*addresses)().empty(); };
}

// The program's pairing controller, kept alive by `owner` for as long as it lives.
std::shared_ptr<Pairing> pairingFor(ProviderContainer& container, QObject* owner) {
    auto* watch = new HolderWatch<Pairing>(container, pairingProvider, owner);
    return watch->holder();
}

// Gives the device name once its controller has finished loading, or an empty string when the
// container is gone, loading failed or no name is there. Callers cannot tell these cases apart.
QCoro::Task<QString> currentDeviceName(QPointer<ProviderContainer> root) {
    if (!root) co_return QString();
    std::shared_ptr<DeviceNameController> names = root->read(deviceNameControllerProvider);
    // The name controller is dropped when nothing watches it. This subscription lives in the
    // coroutine frame and so keeps the provider in use across the wait below.
    ProviderSubscription keep = root->listen(deviceNameControllerProvider, [] {});
    if (names->state().isLoading()) {
        Completer<bool> loaded;
        // One change is enough to resume. The state is read again after the wait, so a change that
        // brought an error instead of a name ends in the empty string and not in an endless wait.
        QObject::connect(names.get(), &DeviceNameController::changed, names.get(), [loaded]() mutable {
            loaded.complete(true);
        });
        co_await loaded;
    }
    const AsyncValue<const std::string> name = names->state();
    co_return name.hasValue() && name.value ? QString::fromStdString(*name.value) : QString();
}

// Starts from the controller's own actions and replaces the two that need more than the
// controller: the radio check and the device name. The container is captured as a guarded pointer,
// so an action run after its end gets an empty name instead of a dangling reference.
PairingActions actionsFor(ProviderContainer& container, const std::shared_ptr<Pairing>& pairing) {
    QPointer<ProviderContainer> root(&container);
    PairingActions actions = pairingActionsOf(pairing);
    std::shared_ptr<BluetoothPower> bluetooth = container.read(bluetoothPowerProvider);
    actions.ensureRadios = [bluetooth, addresses = hasUsableAddress(container)](QWidget* context) {
        return ensureRadiosForPairing(context, RadioPromptInputs{.bluetooth = bluetooth, .hasUsableAddress = addresses});
    };
    actions.deviceName = [root]() { return currentDeviceName(root); };
    return actions;
}

}  // namespace

const Provider<BluetoothPower> bluetoothPowerProvider(
    "bluetoothPowerProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> std::shared_ptr<BluetoothPower> {
        // Watched, so a new gateway leads to a new power object over the new adapter. The timers
        // below are merely read and do not cause a rebuild.
        std::shared_ptr<BleGateway> gateway = ref.watch(bleGatewayProvider);
        // The power follows the gateway's adapter, which it keeps alive.
        auto* adapter = new AdapterBluetoothPower(gateway->radio(), linkDelayOf(ref.read(timersProvider)));
        // The deleter holds its own reference to the gateway. The power object is therefore
        // deleted before that reference goes, and the raw central pointer it was given stays
        // usable until then.
        auto power = std::shared_ptr<AdapterBluetoothPower>(adapter, [gateway](AdapterBluetoothPower* p) { delete p; });
        return power;
    });

// The panel is returned without a parent, so the caller has to place it in a widget tree or delete
// it.
QWidget* makeJoinPairingPanel(ProviderContainer& container, std::function<void()> onJoined) {
    // The panel needs the controller in its constructor, before it can serve as a parent itself.
    // This object carries the watch in the meantime and is handed to the panel as soon as that
    // exists.
    auto* owner = new QObject;
    std::shared_ptr<Pairing> held = pairingFor(container, owner);
    auto* join = new JoinPairingPanel(held, actionsFor(container, held), std::move(onJoined));
    owner->setParent(join);
    return join;
}

QWidget* makeAddDeviceScreen(ProviderContainer& container) {
    auto* owner = new QObject;
    std::shared_ptr<Pairing> pairing = pairingFor(container, owner);
    std::shared_ptr<PairingBeacon> beacon = container.read(pairingBeaconProvider);
    // The callbacks below take the controller weakly and check it at each call: when it is gone,
    // adding is refused and the host beacon calls do nothing.
    std::weak_ptr<Pairing> weak = pairing;
    AddDeviceScreen::Inputs in;
    in.state = pairing;
    in.actions = actionsFor(container, pairing);
    in.canAdd = [weak] {
        std::shared_ptr<Pairing> p = weak.lock();
        return p && p->canAdd();
    };
    in.refusal = [] { return PairingRun::kMasterOnly; };
    // Copied out of the actions, so it must come after they are assigned and before the inputs are
    // moved into the screen.
    in.resetForNewSession = in.actions.resetForNewSession;
    // Started without being awaited. The closure shares ownership of the beacon, so it can be
    // called at any time while the screen keeps it.
    in.startPairingBeacon = [beacon] { detach(nullptr, beacon->start()); };
    in.startHostBeacon = [weak] {
        if (std::shared_ptr<Pairing> p = weak.lock()) detach(p.get(), p->startHostBeacon());
    };
    // The task can be awaited, so a caller can wait until the beacon has stopped. The locked
    // pointer stays in the coroutine frame and holds the controller until then; the captured weak
    // pointer is used just before the first suspension.
    in.stopHostBeacon = [weak]() -> QCoro::Task<void> {
        std::shared_ptr<Pairing> p = weak.lock();
        if (!p) co_return;
        QCoro::Task<void> stopping = p->stopHostBeacon();
        co_await std::move(stopping);
    };
    in.setActive = [](bool open) { addDevicePairingActive().set(open); };
    // Built from the same power provider and address lister as the radio check in the actions, so
    // both judge the device's connections from the same sources.
    in.reachability = std::make_shared<Reachability>(Reachability::Inputs{.bluetooth = container.read(bluetoothPowerProvider),
                                                                          .hasUsableAddress = hasUsableAddress(container),
                                                                          .timers = std::make_shared<QtTimers>()});
    auto* screen = new AddDeviceScreen(std::move(in));
    owner->setParent(screen);
    return screen;
}

void attachIncomingPairingListener(ProviderContainer& container, QWidget* root) {
    // The root widget already exists, so the owner can be its child from the start. The listener
    // is parented to it as well, and both end with it.
    auto* owner = new QObject(root);
    std::shared_ptr<Pairing> pairing = pairingFor(container, owner);
    new IncomingPairingListener({.state = pairing, .actions = actionsFor(container, pairing)}, root);
}

void attachRemovalPasswordNudge(ProviderContainer& container, QWidget* vaultScreen) {
    QPointer<ProviderContainer> rootContainer(&container);
    auto* owner = new QObject(vaultScreen);
    std::shared_ptr<Pairing> pairing = pairingFor(container, owner);
    new RemovalPasswordNudge(
        {.state = pairing,
         .removalPasswordSet = [rootContainer]() -> QCoro::Task<bool> {
             // Unknown counts as set: no sheet is offered over a membership that cannot be read.
             if (!rootContainer) co_return true;
             // A failed read is turned into the same answer as a missing container. If the
             // membership read throws, the result is true and the nudge treats the password as
             // set.
             try {
                 QCoro::Task<bool> reading = removalPasswordSet(*rootContainer);
                 co_return co_await std::move(reading);
             } catch (...) {
                 co_return true;
             }
         },
         .openSheet = [rootContainer](QWidget* anchor) -> QCoro::Task<void> {
             // The sheet is opened without being awaited, so this task ends once the call returns
             // and not when the sheet is closed. With the container gone it does nothing.
             if (rootContainer) openRemovalPasswordSheet(*rootContainer, anchor, {});
             co_return;
         },
         .timers = std::make_shared<QtTimers>()},
        vaultScreen);
}

}  // namespace ostrel
