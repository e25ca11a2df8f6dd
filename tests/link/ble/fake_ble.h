#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "common/completer.h"
#include "link/ble/ble_platform.h"

namespace ostrel::link::testing {

class FakePeripheral;
class FakeCentral;

// The air between fake radios: who is there, who advertises what. Deliveries across it
// happen on a later turn of the event loop, in order, as over a real link.
struct FakeAir {
    std::map<std::string, FakePeripheral*> peripherals;
    std::map<std::string, FakeCentral*> centrals;
    // Every scanning central sees every advertising peripheral once.
    void sweep();
};

class FakeCentral final : public BleCentralManager {
    Q_OBJECT
public:
    FakeCentral(FakeAir& air, std::string id);
    ~FakeCentral() override;

    BleAdapterState state() const override { return m_state; }
    QCoro::Task<void> authorize() override;
    void setState(BleAdapterState state) {
        m_state = state;
        emit stateChanged(state);
    }
    // Reports without emitting, as a state read between events would.
    void setStateQuietly(BleAdapterState state) { m_state = state; }

    QCoro::Task<void> connectTo(std::string deviceId) override;
    QCoro::Task<void> disconnectFrom(std::string deviceId) override;
    QCoro::Task<void> requestMtu(std::string, int) override;
    QCoro::Task<std::vector<BleRemoteService>> discoverServices(std::string deviceId) override;
    int maximumWriteLength(const std::string&) const override { return writeLength; }
    QCoro::Task<void> write(std::string deviceId, std::string service, std::string characteristic,
                            Bytes value) override;
    QCoro::Task<Bytes> read(std::string deviceId, std::string service, std::string characteristic) override;
    QCoro::Task<void> setNotify(std::string deviceId, std::string service, std::string characteristic,
                                bool on) override;

    void see(BleAdvertisementEvent event) { emit advertisementSeen(event); }
    void dropLink(const std::string& deviceId) { emit connectionChanged(deviceId, false); }
    void receive(const std::string& from, const std::string& characteristic, Bytes value) {
        emit notified(from, characteristic, value);
    }

    FakeAir& air;
    std::string id;
    bool scanning = false;
    int scanStarts = 0;
    bool refuseScan = false;
    bool hangConnect = false;
    bool failWrites = false;
    int writeLength = 0;
    std::optional<std::vector<BleRemoteService>> servicesOverride;
    int connectAttempts = 0;
    std::vector<std::string> connected;
    std::vector<std::string> disconnects;
    std::vector<Bytes> written;
    int reads = 0;
    // The connections hung by hangConnect: they fail when the radio goes, so that none
    // stays suspended.
    std::vector<Completer<bool>> hung;

protected:
    QCoro::Task<void> startScan() override;
    QCoro::Task<void> stopScan() override;

private:
    BleAdapterState m_state = BleAdapterState::poweredOn;
};

class FakePeripheral final : public BlePeripheralManager {
    Q_OBJECT
public:
    FakePeripheral(FakeAir& air, std::string id);
    ~FakePeripheral() override;

    BleAdapterState state() const override { return m_state; }
    QCoro::Task<void> authorize() override { co_return; }
    void setState(BleAdapterState state) {
        m_state = state;
        emit stateChanged(state);
    }

    QCoro::Task<void> addService(BleLocalService service) override;
    QCoro::Task<void> removeAllServices() override;
    QCoro::Task<void> startAdvertising(BleAdvertisement advertisement) override;
    QCoro::Task<void> stopAdvertising() override;
    QCoro::Task<void> notify(std::string centralId, std::string characteristic, Bytes value) override;
    void respondToWrite(int) override {}
    void respondToRead(int requestId, Bytes value) override;
    void followConnections() override;

    // Delivers a central's write or read request.
    void deliverWrite(const std::string& centralId, const std::string& characteristic, Bytes value);
    Completer<Bytes> deliverRead(const std::string& centralId, const std::string& characteristic, std::size_t offset);
    void changeMtu(const std::string& centralId, int mtu) { emit mtuChanged(centralId, mtu); }

    FakeAir& air;
    std::string id;
    // Whether this platform reports connections (the desktop's does not).
    bool followsConnections = false;
    std::vector<BleLocalService> services;
    std::optional<BleAdvertisement> advertising;
    int advertisingStarts = 0;

private:
    BleAdapterState m_state = BleAdapterState::poweredOn;
    int m_nextRequest = 1;
    std::map<int, Completer<Bytes>> m_reads;
};

// One device of the fake air: both roles under one id.
struct FakeDevice {
    FakeDevice(FakeAir& air, const std::string& id) : central(air, id), peripheral(air, id) {}
    FakeCentral central;
    FakePeripheral peripheral;
};

}  // namespace ostrel::link::testing
