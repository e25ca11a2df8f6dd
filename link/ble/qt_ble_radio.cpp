/*
 * Both Bluetooth LE roles are built here on Qt Bluetooth: a central that scans, connects and
 * exchanges values, and a peripheral that serves characteristics and advertises. They share one
 * Adapter and pass its power changes on as their own. On the central the calls build on each
 * other: a scan records a device, connectTo needs that record, discoverServices fills the link's
 * service table, and read, write and setNotify look their service up there. Qt answers by signal,
 * so an awaited operation first connects its signals to a Completer, then starts the request, then
 * waits.
 */
#include "link/ble/qt_ble_radio.h"

#include <map>
#include <memory>

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyCharacteristicData>
#include <QLowEnergyController>
#include <QLowEnergyDescriptorData>
#include <QLowEnergyService>
#include <QLowEnergyServiceData>
#include <QPointer>

#include "common/completer.h"
#include "link/ble/ble_ids.h"

namespace ostrel::link {

namespace {

// The text form of a UUID used for ids and service names: lower case, no braces. Lookups compare
// these texts as plain strings, so the same UUID written in another form would not match.
std::string uuidText(const QBluetoothUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toLower().toStdString(); }
QBluetoothUuid uuidOf(const std::string& text) { return QBluetoothUuid(QString::fromStdString(text)); }
// Copies the bytes, so the result stays valid after the viewed buffer is gone.
QByteArray bytesOf(ByteView bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
Bytes bytesOf(const QByteArray& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// The adapter's power as both roles see it. Made on first use: with no adapter nothing
// is opened and the state is `unsupported` for good.
class Adapter final : public QObject {
    Q_OBJECT
public:
    // Any host mode other than powered off counts as on, so a merely connectable and a
    // discoverable adapter give the same answer.
    BleAdapterState state() {
        ensure();
        if (!m_local || !m_local->isValid()) return BleAdapterState::unsupported;
        return m_local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BleAdapterState::poweredOff
                                                                             : BleAdapterState::poweredOn;
    }

signals:
    void changed(ostrel::link::BleAdapterState state);

private:
    // The flag is set before the look-up, so finding no adapter is remembered as well and the
    // device list is asked for once. Until the first state() call nothing is connected to the
    // platform, so no change is emitted before it.
    void ensure() {
        if (m_checked) return;
        m_checked = true;
        if (QBluetoothLocalDevice::allDevices().isEmpty()) return;
        m_local = std::make_unique<QBluetoothLocalDevice>();
        // The state is worked out afresh instead of being taken from the signal. A switch between
        // connectable and discoverable therefore emits poweredOn again, and receivers must accept
        // the same state twice.
        connect(m_local.get(), &QBluetoothLocalDevice::hostModeStateChanged, this, [this] { emit changed(state()); });
    }

    bool m_checked = false;
    std::unique_ptr<QBluetoothLocalDevice> m_local;
};

// Devices are keyed by the text of idOf in both maps. Controllers are children of this object and
// service objects are children of their controller, so deleting a controller also deletes its
// services, and pointers to them must be dropped at the same time.
class QtCentral final : public BleCentralManager {
    Q_OBJECT
public:
    explicit QtCentral(std::shared_ptr<Adapter> adapter) : m_adapter(std::move(adapter)) {
        connect(m_adapter.get(), &Adapter::changed, this, &BleRole::stateChanged);
    }
    // Only asks for the disconnects; the controllers are deleted afterwards as children of this
    // object.
    ~QtCentral() override {
        for (auto& [id, link] : m_links) {
            if (link.controller) link.controller->disconnectFromDevice();
        }
    }

    BleAdapterState state() const override { return m_adapter->state(); }
    QCoro::Task<void> authorize() override {
        // The unreachable co_return below makes this a coroutine, so the error reaches the caller
        // when the task is awaited and not at the call itself.
        throw BleUnsupportedError("Bluetooth authorisation is not requested on the desktop");
        co_return;
    }

    // Works only for a device in m_seen, because Qt builds the controller from the whole device
    // info and not from an id. An earlier controller for the same id is deleted and its service
    // table emptied, so services have to be discovered again after a reconnect.
    QCoro::Task<void> connectTo(std::string deviceId) override {
        const auto seen = m_seen.find(deviceId);
        if (seen == m_seen.end()) throw LinkError("device not seen by a scan");
        Link& link = m_links[deviceId];
        delete link.controller;
        link = {};
        link.controller = QLowEnergyController::createCentral(seen->second, this);
        QPointer<QLowEnergyController> controller = link.controller;
        Completer<bool> done;
        connect(controller, &QLowEnergyController::connected, controller, [done]() mutable { done.complete(true); });
        connect(controller, &QLowEnergyController::errorOccurred, controller, [done, controller]() mutable {
            done.fail(LinkError(controller->errorString().toStdString()));
        });
        // This connection serves the whole life of the controller: while connectTo still waits it
        // fails the wait, and later it reports the lost link. Its context is this object, which is
        // what lets disconnectFrom cut it off.
        connect(controller, &QLowEnergyController::disconnected, this, [this, deviceId, done]() mutable {
            done.fail(LinkError("disconnected"));
            emit connectionChanged(deviceId, false);
        });
        controller->connectToDevice();
        co_await done;
    }

    // An unknown device is no error. The signals to this object are cut before the link is closed,
    // so a disconnect asked for here does not emit connectionChanged. The controller is freed
    // later, from the event loop.
    QCoro::Task<void> disconnectFrom(std::string deviceId) override {
        const auto link = m_links.find(deviceId);
        if (link == m_links.end()) co_return;
        QLowEnergyController* controller = link->second.controller;
        m_links.erase(link);
        if (!controller) co_return;
        controller->disconnect(this);
        controller->disconnectFromDevice();
        controller->deleteLater();
    }

    QCoro::Task<void> requestMtu(std::string, int) override {
        throw BleUnsupportedError("the MTU is negotiated by the system");
        co_return;
    }

    // Runs in two stages: first the list of services, then the characteristics of our own ones,
    // one service after another. Other services come back with an empty characteristic list, and a
    // failure while reading the details fails the whole call.
    QCoro::Task<std::vector<BleRemoteService>> discoverServices(std::string deviceId) override {
        QLowEnergyController* controller = controllerOf(deviceId);
        Completer<bool> done;
        // Single shot, so that repeated discoveries on one controller do not pile up connections
        // that would outlive their call.
        connect(controller, &QLowEnergyController::discoveryFinished, controller, [done]() mutable { done.complete(true); },
                Qt::SingleShotConnection);
        controller->discoverServices();
        co_await done;
        std::vector<BleRemoteService> out;
        for (const QBluetoothUuid& uuid : controller->services()) {
            BleRemoteService remote{uuidText(uuid), {}};
            const std::string text = remote.uuid;
            // Only our own services are looked into; the rest are listed by name.
            if (text == BleIds::service || text == BleIds::credentialsService) {
                QLowEnergyService* service = controller->createServiceObject(uuid, controller);
                // A service whose object cannot be made is left out of the result altogether.
                if (!service) continue;
                Completer<bool> details;
                // The state also passes through the discovering stage; the characteristics can be
                // listed only once it reaches RemoteServiceDiscovered.
                connect(service, &QLowEnergyService::stateChanged, service, [details](QLowEnergyService::ServiceState s) mutable {
                    if (s == QLowEnergyService::RemoteServiceDiscovered) details.complete(true);
                });
                connect(service, &QLowEnergyService::errorOccurred, service,
                        [details]() mutable { details.fail(LinkError("service discovery failed")); });
                service->discoverDetails();
                co_await details;
                watch(deviceId, service);
                // The object is kept because read, write and setNotify need the very one whose
                // details were discovered.
                m_links[deviceId].services[text] = service;
                for (const QLowEnergyCharacteristic& c : service->characteristics()) {
                    remote.characteristics.push_back(uuidText(c.uuid()));
                }
            }
            out.push_back(std::move(remote));
        }
        co_return out;
    }

    // An ATT write spends 3 bytes of the MTU on its opcode and attribute handle: an MTU of 23
    // leaves 20 bytes for the value. An unknown device, or an MTU that Qt reports as -1 because it
    // is not known yet, gives 0.
    int maximumWriteLength(const std::string& deviceId) const override {
        const auto link = m_links.find(deviceId);
        if (link == m_links.end() || !link->second.controller) return 0;
        const int mtu = link->second.controller->mtu();
        return mtu > 3 ? mtu - 3 : 0;
    }

    QCoro::Task<void> write(std::string deviceId, std::string service, std::string characteristic, Bytes value) override {
        QLowEnergyService* s = serviceOf(deviceId, service);
        const QLowEnergyCharacteristic c = s->characteristic(uuidOf(characteristic));
        Completer<bool> done;
        // Lives in the coroutine's frame, so both connections end with this call, also when it
        // throws, and a later signal cannot reach its completer.
        QObject context;
        connect(s, &QLowEnergyService::characteristicWritten, &context, [done]() mutable { done.complete(true); });
        connect(s, &QLowEnergyService::errorOccurred, &context, [done]() mutable { done.fail(LinkError("write failed")); });
        // Qt emits characteristicWritten only for writes with response, so this mode is what lets
        // the wait end.
        s->writeCharacteristic(c, bytesOf(value), QLowEnergyService::WriteWithResponse);
        co_await done;
    }

    QCoro::Task<Bytes> read(std::string deviceId, std::string service, std::string characteristic) override {
        QLowEnergyService* s = serviceOf(deviceId, service);
        Completer<Bytes> done;
        QObject context;
        connect(s, &QLowEnergyService::characteristicRead, &context,
                [done](const QLowEnergyCharacteristic&, const QByteArray& value) mutable { done.complete(bytesOf(value)); });
        connect(s, &QLowEnergyService::errorOccurred, &context, [done]() mutable { done.fail(LinkError("read failed")); });
        s->readCharacteristic(s->characteristic(uuidOf(characteristic)));
        co_return co_await done;
    }

    // Subscribing means writing the characteristic's client configuration descriptor on the remote
    // device; the values then arrive through the connection made in watch. The descriptor is
    // invalid when the characteristic is absent or has no such descriptor.
    QCoro::Task<void> setNotify(std::string deviceId, std::string service, std::string characteristic, bool on) override {
        QLowEnergyService* s = serviceOf(deviceId, service);
        const QLowEnergyDescriptor d = s->characteristic(uuidOf(characteristic))
                                           .descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
        if (!d.isValid()) throw LinkError("characteristic cannot notify");
        Completer<bool> done;
        QObject context;
        connect(s, &QLowEnergyService::descriptorWritten, &context, [done]() mutable { done.complete(true); });
        connect(s, &QLowEnergyService::errorOccurred, &context, [done]() mutable { done.fail(LinkError("subscribe failed")); });
        // The descriptor is a 16-bit little-endian value whose lowest bit turns notifications on,
        // hence 01 00 for on and 00 00 for off.
        s->writeDescriptor(d, on ? QByteArray::fromHex("0100") : QByteArray::fromHex("0000"));
        co_await done;
    }

protected:
    QCoro::Task<void> startScan() override {
        if (state() != BleAdapterState::poweredOn) throw LinkError("Bluetooth is not on");
        // The agent is made once and reused by later scans, so its signals are connected once and
        // a device is not reported twice for one sighting.
        if (!m_agent) {
            m_agent = std::make_unique<QBluetoothDeviceDiscoveryAgent>();
            m_agent->setLowEnergyDiscoveryTimeout(0);  // until stopped
            connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &QtCentral::onDevice);
            // The signal's second argument, which tells the fields that changed, is dropped: an
            // update is handled as a full new sighting.
            connect(m_agent.get(), &QBluetoothDeviceDiscoveryAgent::deviceUpdated, this,
                    [this](const QBluetoothDeviceInfo& info) { onDevice(info); });
        }
        m_agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
        // Catches an error that is already set when start returns.
        if (m_agent->error() != QBluetoothDeviceDiscoveryAgent::NoError) {
            throw LinkError(m_agent->errorString().toStdString());
        }
        co_return;
    }

    QCoro::Task<void> stopScan() override {
        if (m_agent) m_agent->stop();
        co_return;
    }

private:
    struct Link {
        QLowEnergyController* controller = nullptr;
        std::map<std::string, QLowEnergyService*> services;
    };

    static std::string idOf(const QBluetoothDeviceInfo& info) {
        // Linux names devices by address, other platforms by a UUID.
        return info.deviceUuid().isNull() ? info.address().toString().toStdString() : uuidText(info.deviceUuid());
    }

    void onDevice(const QBluetoothDeviceInfo& info) {
        // A flag test and not a comparison, so devices that speak both classic Bluetooth and LE
        // pass too.
        if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
        const std::string id = idOf(info);
        // Stored before the event goes out, so a receiver may call connectTo straight from the
        // signal. The newest info replaces the older one.
        m_seen[id] = info;
        BleAdvertisementEvent event;
        event.deviceId = id;
        // A device without a name leaves the event's name unset instead of empty.
        if (!info.name().isEmpty()) event.name = info.name().toStdString();
        event.rssi = info.rssi();
        for (const QBluetoothUuid& uuid : info.serviceUuids()) event.serviceUuids.push_back(uuidText(uuid));
        const auto data = info.manufacturerData();
        for (auto it = data.cbegin(); it != data.cend(); ++it) {
            event.manufacturerData.push_back({it.key(), bytesOf(it.value())});
        }
        emit advertisementSeen(event);
    }

    // Qt's signal does not tell the device, so its id is captured here for the notification.
    void watch(const std::string& deviceId, QLowEnergyService* service) {
        connect(service, &QLowEnergyService::characteristicChanged, this,
                [this, deviceId](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    emit notified(deviceId, uuidText(c.uuid()), bytesOf(value));
                });
    }

    QLowEnergyController* controllerOf(const std::string& deviceId) const {
        const auto link = m_links.find(deviceId);
        if (link == m_links.end() || !link->second.controller) throw LinkError("device is not connected");
        return link->second.controller;
    }

    // The service must be given in the text form of uuidText, the key under which discoverServices
    // stored it. The pointer still belongs to the controller and is good only as long as the link.
    QLowEnergyService* serviceOf(const std::string& deviceId, const std::string& service) const {
        const auto link = m_links.find(deviceId);
        if (link == m_links.end()) throw LinkError("device is not connected");
        const auto s = link->second.services.find(service);
        if (s == link->second.services.end()) throw LinkError("service not discovered");
        return s->second;
    }

    std::shared_ptr<Adapter> m_adapter;
    std::unique_ptr<QBluetoothDeviceDiscoveryAgent> m_agent;
    // Kept after a scan stops, so a device seen earlier can still be connected to.
    std::map<std::string, QBluetoothDeviceInfo> m_seen;
    std::map<std::string, Link> m_links;
};

// One Qt controller carries both the services and the advertisement. It is made on demand by
// controller() and replaced after removeAllServices, while m_values lasts across controllers.
class QtPeripheral final : public BlePeripheralManager {
    Q_OBJECT
public:
    explicit QtPeripheral(std::shared_ptr<Adapter> adapter) : m_adapter(std::move(adapter)) {
        connect(m_adapter.get(), &Adapter::changed, this, &BleRole::stateChanged);
    }

    BleAdapterState state() const override { return m_adapter->state(); }
    QCoro::Task<void> authorize() override {
        throw BleUnsupportedError("Bluetooth authorisation is not requested on the desktop");
        co_return;
    }

    QCoro::Task<void> addService(BleLocalService service) override {
        QLowEnergyServiceData data;
        data.setType(QLowEnergyServiceData::ServiceTypePrimary);
        data.setUuid(uuidOf(service.uuid));
        for (const auto& c : service.characteristics) {
            QLowEnergyCharacteristicData characteristic;
            characteristic.setUuid(uuidOf(c.uuid));
            QLowEnergyCharacteristic::PropertyTypes properties;
            if (c.properties & BleLocalCharacteristic::read) properties |= QLowEnergyCharacteristic::Read;
            if (c.properties & BleLocalCharacteristic::write) properties |= QLowEnergyCharacteristic::Write;
            if (c.properties & BleLocalCharacteristic::writeWithoutResponse) {
                properties |= QLowEnergyCharacteristic::WriteNoResponse;
            }
            if (c.properties & BleLocalCharacteristic::notify) {
                properties |= QLowEnergyCharacteristic::Notify;
                // A central subscribes by writing this descriptor, so a notifying characteristic
                // has to offer it. Two zero bytes mean not subscribed.
                characteristic.addDescriptor(QLowEnergyDescriptorData(
                    QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration, QByteArray(2, 0)));
            }
            characteristic.setProperties(properties);
            // Allows values of any length from empty up to 512 bytes, the longest attribute value
            // ATT permits.
            characteristic.setValueLength(0, 512);
            // A value given to setReadValue before the service existed becomes its initial value.
            if (const auto value = m_values.find(c.uuid); value != m_values.end()) {
                characteristic.setValue(bytesOf(value->second));
            }
            data.addCharacteristic(characteristic);
        }
        QLowEnergyService* added = controller()->addService(data, controller());
        if (!added) throw LinkError("the service could not be added");
        // In the peripheral role Qt emits this signal when a central has written the
        // characteristic.
        connect(added, &QLowEnergyService::characteristicChanged, this,
                [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    // The central is not named here; one central at a time writes.
                    emit writeRequested(BleWriteRequest{m_remote, uuidText(c.uuid()), bytesOf(value), 0});
                });
        m_services[service.uuid] = added;
        co_return;
    }

    QCoro::Task<void> removeAllServices() override {
        // Qt offers no removal: a fresh controller serves nothing.
        m_services.clear();
        if (m_controller) {
            m_controller->stopAdvertising();
            m_controller->deleteLater();
            m_controller = nullptr;
        }
        co_return;
    }

    QCoro::Task<void> startAdvertising(BleAdvertisement advertisement) override {
        QLowEnergyAdvertisingData data;
        data.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
        if (advertisement.name) data.setLocalName(QString::fromStdString(*advertisement.name));
        QList<QBluetoothUuid> services;
        for (const auto& uuid : advertisement.serviceUuids) services.append(uuidOf(uuid));
        data.setServices(services);
        if (!advertisement.manufacturerData.empty()) {
            // Qt's advertising data holds a single manufacturer entry, so just the first one is
            // sent.
            const auto& entry = advertisement.manufacturerData.front();
            data.setManufacturerData(entry.companyId, bytesOf(entry.data));
        }
        controller()->startAdvertising(QLowEnergyAdvertisingParameters(), data);
        co_return;
    }

    QCoro::Task<void> stopAdvertising() override {
        if (m_controller) m_controller->stopAdvertising();
        co_return;
    }

    // The first argument is ignored: writing a local characteristic makes Qt notify a central that
    // subscribed to it. The first service that has the characteristic is used, and having none is
    // an error.
    QCoro::Task<void> notify(std::string, std::string characteristic, Bytes value) override {
        for (auto& [uuid, service] : m_services) {
            const QLowEnergyCharacteristic c = service->characteristic(uuidOf(characteristic));
            if (c.isValid()) {
                service->writeCharacteristic(c, bytesOf(value));
                co_return;
            }
        }
        throw LinkError("no such characteristic");
    }

    // Qt answers reads and writes from the attribute values it holds, so the two responses have
    // nothing to do; setReadValue supplies what a read returns.
    void respondToWrite(int) override {}
    void respondToRead(int, Bytes) override {}

    // The value is stored for services added later and also written into those already served.
    // Where a central has subscribed to the characteristic, that write notifies it too.
    void setReadValue(std::string characteristic, Bytes value) override {
        m_values[characteristic] = value;
        for (auto& [uuid, service] : m_services) {
            const QLowEnergyCharacteristic c = service->characteristic(uuidOf(characteristic));
            if (c.isValid()) service->writeCharacteristic(c, bytesOf(value));
        }
    }

    void followConnections() override {
        throw BleUnsupportedError("the peripheral role does not report connections here");
    }

private:
    QLowEnergyController* controller() {
        if (!m_controller) {
            m_controller = QLowEnergyController::createPeripheral(this);
            // The address of the latest central to connect is remembered, because the write signal
            // does not carry it; addService puts it into the write requests.
            connect(m_controller, &QLowEnergyController::connected, this,
                    [this] { m_remote = m_controller->remoteAddress().toString().toStdString(); });
        }
        return m_controller;
    }

    std::shared_ptr<Adapter> m_adapter;
    QLowEnergyController* m_controller = nullptr;
    std::map<std::string, QLowEnergyService*> m_services;
    std::map<std::string, Bytes> m_values;
    std::string m_remote;
};

}  // namespace

// Both roles hold the adapter, so it lives until the last of them is gone and they may be
// destroyed in either order.
BleRadio makeQtBleRadio() {
    auto adapter = std::make_shared<Adapter>();
    return {std::make_unique<QtCentral>(adapter), std::make_unique<QtPeripheral>(adapter)};
}

}  // namespace ostrel::link

#include "qt_ble_radio.moc"
