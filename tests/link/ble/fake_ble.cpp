/*
 * Simulates Bluetooth in memory: centrals and peripherals register with a shared air under their
 * device id and find each other there. Advertisements are delivered synchronously by a sweep,
 * while writes and notifications land on a later turn of the event loop. A read goes to the
 * peripheral as a numbered request and completes when that number is answered. Counters and flags
 * on the fakes let a test observe calls and make them fail or hang.
 */
#include "tests/link/ble/fake_ble.h"

#include <algorithm>
#include <stdexcept>

#include "link/ble/ble_ids.h"

namespace ostrel::link::testing {

namespace {

// Runs fn on a later turn of the loop, unless the context is gone by then.
template <typename F>
void later(QObject* context, F fn) {
    // With a context object, Qt drops the call if that object is destroyed first, so a fake that
    // has gone is not called back.
    QTimer::singleShot(0, context, std::move(fn));
}

}  // namespace

// Shows each advertising peripheral to each scanning central once. The central and peripheral of
// one device share an id, and equal ids are skipped so that a device does not see itself. Whether
// a central scans is checked before its inner loop, so one that stops on the first sighting still
// gets the rest of the sweep.
void FakeAir::sweep() {
    for (auto& [cid, central] : centrals) {
        if (!central->scanning) continue;
        for (auto& [pid, peripheral] : peripherals) {
            if (!peripheral->advertising || pid == cid) continue;
            BleAdvertisementEvent event{pid, peripheral->advertising->name, -50, peripheral->advertising->serviceUuids,
                                        peripheral->advertising->manufacturerData};
            central->see(event);
        }
    }
}

FakeCentral::FakeCentral(FakeAir& a, std::string i) : air(a), id(std::move(i)) { air.centrals[id] = this; }
FakeCentral::~FakeCentral() {
    air.centrals.erase(id);
    // Taken out of the member first, because failing a completer can resume code that waits on it.
    // That code then finds the central already out of the air.
    const auto left = std::move(hung);
    for (auto never : left) never.fail(std::runtime_error("the radio went away"));
}

// The co_return makes this a coroutine, so the error is stored in the task and surfaces when it is
// awaited, not at the call.
QCoro::Task<void> FakeCentral::authorize() { throw BleUnsupportedError("authorisation is not supported"); co_return; }

QCoro::Task<void> FakeCentral::startScan() {
    // Refused before anything changes, so scanStarts counts the scans that did start.
    if (refuseScan) throw std::runtime_error("discovery refused");
    scanning = true;
    ++scanStarts;
    co_return;
}

QCoro::Task<void> FakeCentral::stopScan() {
    scanning = false;
    co_return;
}

QCoro::Task<void> FakeCentral::connectTo(std::string deviceId) {
    ++connectAttempts;
    if (hangConnect) {
        // Nothing completes this one. It ends when the central is destroyed, which fails whatever
        // is still hung; until then the caller needs a limit of its own.
        Completer<bool> never;
        hung.push_back(never);
        co_await never;
    }
    if (!air.peripherals.count(deviceId)) throw std::runtime_error("device not found");
    connected.push_back(deviceId);
    co_return;
}

QCoro::Task<void> FakeCentral::disconnectFrom(std::string deviceId) {
    // Recorded even for a device that was not connected, so tests can count the requests
    // themselves.
    disconnects.push_back(deviceId);
    std::erase(connected, deviceId);
    co_return;
}

QCoro::Task<void> FakeCentral::requestMtu(std::string, int) {
    throw BleUnsupportedError("mtu requests are not supported");
    co_return;
}

QCoro::Task<std::vector<BleRemoteService>> FakeCentral::discoverServices(std::string deviceId) {
    if (servicesOverride) co_return *servicesOverride;
    std::vector<BleRemoteService> out;
    // An unknown device gives an empty list here, not an error as in connectTo().
    if (auto it = air.peripherals.find(deviceId); it != air.peripherals.end()) {
        for (const auto& s : it->second->services) {
            BleRemoteService remote{s.uuid, {}};
            for (const auto& c : s.characteristics) remote.characteristics.push_back(c.uuid);
            out.push_back(remote);
        }
    }
    co_return out;
}

QCoro::Task<void> FakeCentral::write(std::string deviceId, std::string, std::string characteristic, Bytes value) {
    if (failWrites) throw std::runtime_error("write failed");
    // Recorded before delivery, so a test can see that a write was made while the peripheral has
    // yet to receive it.
    written.push_back(value);
    Completer<bool> landed;
    QPointer<FakeCentral> self(this);
    later(this, [self, deviceId, characteristic, value, landed]() mutable {
        if (auto it = self->air.peripherals.find(deviceId); it != self->air.peripherals.end()) {
            it->second->deliverWrite(self->id, characteristic, value);
        }
        landed.complete(true);
    });
    // Holds the writer until its value has landed, so writes awaited one after another arrive in
    // that order. A write to a device that has left the air still completes.
    co_await landed;
}

QCoro::Task<Bytes> FakeCentral::read(std::string deviceId, std::string, std::string characteristic) {
    ++reads;
    auto it = air.peripherals.find(deviceId);
    if (it == air.peripherals.end()) throw std::runtime_error("device gone");
    // Stays pending until the peripheral's owner calls respondToRead(), so a request that nobody
    // answers hangs the read.
    Completer<Bytes> value = it->second->deliverRead(id, characteristic, 0);
    co_return co_await value;
}

// Subscriptions are not tracked: notify() reaches the central whether or not this was called.
QCoro::Task<void> FakeCentral::setNotify(std::string, std::string, std::string, bool) { co_return; }

FakePeripheral::FakePeripheral(FakeAir& a, std::string i) : air(a), id(std::move(i)) { air.peripherals[id] = this; }
FakePeripheral::~FakePeripheral() { air.peripherals.erase(id); }

QCoro::Task<void> FakePeripheral::addService(BleLocalService service) {
    services.push_back(std::move(service));
    co_return;
}

QCoro::Task<void> FakePeripheral::removeAllServices() {
    services.clear();
    co_return;
}

QCoro::Task<void> FakePeripheral::startAdvertising(BleAdvertisement advertisement) {
    advertising = std::move(advertisement);
    ++advertisingStarts;
    co_return;
}

QCoro::Task<void> FakePeripheral::stopAdvertising() {
    advertising.reset();
    co_return;
}

QCoro::Task<void> FakePeripheral::notify(std::string centralId, std::string characteristic, Bytes value) {
    Completer<bool> landed;
    QPointer<FakePeripheral> self(this);
    // The counterpart of a central's write, with the same delay of one turn before the other side
    // sees the value.
    later(this, [self, centralId, characteristic, value, landed]() mutable {
        if (auto it = self->air.centrals.find(centralId); it != self->air.centrals.end()) {
            it->second->receive(self->id, characteristic, value);
        }
        landed.complete(true);
    });
    co_await landed;
}

void FakePeripheral::respondToRead(int requestId, Bytes value) {
    auto it = m_reads.find(requestId);
    // An unknown number, or one that was already answered, is ignored.
    if (it == m_reads.end()) return;
    Completer<Bytes> done = it->second;
    // Removed before completing, because the resumed reader may issue another read and change the
    // map.
    m_reads.erase(it);
    done.complete(std::move(value));
}

void FakePeripheral::followConnections() {
    // A plain function, so this is thrown at the call itself.
    if (!followsConnections) throw BleUnsupportedError("connection changes are not reported");
}

void FakePeripheral::deliverWrite(const std::string& centralId, const std::string& characteristic, Bytes value) {
    // Writes and reads draw from one counter, so a request number is not reused between them.
    emit writeRequested(BleWriteRequest{centralId, characteristic, std::move(value), m_nextRequest++});
}

Completer<Bytes> FakePeripheral::deliverRead(const std::string& centralId, const std::string& characteristic,
                                             std::size_t offset) {
    const int request = m_nextRequest++;
    Completer<Bytes> done;
    // Stored before the signal, because a handler may answer while it is being emitted. The copies
    // share one state, so the completer returned below may already hold its value.
    m_reads[request] = done;
    emit readRequested(BleReadRequest{centralId, characteristic, offset, request});
    return done;
}

}  // namespace ostrel::link::testing
