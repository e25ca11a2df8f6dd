#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "crypto/primitives/bytes.h"
#include "link/link_error.h"

namespace ostrel::link {

// The adapter as one role (central or peripheral) sees it.
enum class BleAdapterState { unknown, unsupported, unauthorized, poweredOff, poweredOn };
const char* toString(BleAdapterState state);

// A request the platform cannot serve (the peripheral role's connection reports here).
class BleUnsupportedError : public LinkError {
public:
    using LinkError::LinkError;
};

struct BleManufacturerData {
    std::uint16_t companyId = 0;
    Bytes data;
    bool operator==(const BleManufacturerData&) const = default;
};

// One advertisement a scan saw.
struct BleAdvertisementEvent {
    std::string deviceId;
    std::optional<std::string> name;
    int rssi = 0;
    std::vector<std::string> serviceUuids;  // lower case
    std::vector<BleManufacturerData> manufacturerData;
};

// What this device advertises.
struct BleAdvertisement {
    std::optional<std::string> name;
    std::vector<std::string> serviceUuids;
    std::vector<BleManufacturerData> manufacturerData;
    bool operator==(const BleAdvertisement&) const = default;
};

// A service of a connected device, as discovery lists it.
struct BleRemoteService {
    std::string uuid;
    std::vector<std::string> characteristics;
};

// A service this device serves as a GATT server.
struct BleLocalCharacteristic {
    enum Property { read = 1, write = 2, writeWithoutResponse = 4, notify = 8 };
    std::string uuid;
    int properties = 0;
};
struct BleLocalService {
    std::string uuid;
    std::vector<BleLocalCharacteristic> characteristics;
};

struct BleWriteRequest {
    std::string centralId;
    std::string characteristic;
    Bytes value;
    int requestId = 0;
};
struct BleReadRequest {
    std::string centralId;
    std::string characteristic;
    std::size_t offset = 0;
    int requestId = 0;
};

// What both roles share: the adapter's state as this role sees it.
class BleRole : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual BleAdapterState state() const = 0;
    // Asks the user or system for the right to use the radio; fails where unsupported.
    virtual QCoro::Task<void> authorize() = 0;

signals:
    void stateChanged(ostrel::link::BleAdapterState state);
};

// The central role of the one adapter: scanning, connecting, GATT client. One per
// process, shared by the scanner, the channels and the proximity beacon; every consumer
// sees every advertisement and keeps only its own.
class BleCentralManager : public BleRole {
    Q_OBJECT
public:
    using BleRole::BleRole;

    // Discovery is counted: the radio scans while at least one consumer has started it
    // and not stopped it, so one consumer's stop never ends another's scan. A consumer
    // stops only what it started.
    QCoro::Task<void> startDiscovery();
    QCoro::Task<void> stopDiscovery();
    int discoveryUsers() const { return m_discoveryUsers; }

    virtual QCoro::Task<void> connectTo(std::string deviceId) = 0;
    virtual QCoro::Task<void> disconnectFrom(std::string deviceId) = 0;
    virtual QCoro::Task<void> requestMtu(std::string deviceId, int mtu) = 0;
    virtual QCoro::Task<std::vector<BleRemoteService>> discoverServices(std::string deviceId) = 0;
    // The largest single write the connection takes, or 0 when the platform does not say.
    virtual int maximumWriteLength(const std::string& deviceId) const = 0;
    // A write with response.
    virtual QCoro::Task<void> write(std::string deviceId, std::string service, std::string characteristic,
                                    Bytes value) = 0;
    virtual QCoro::Task<Bytes> read(std::string deviceId, std::string service, std::string characteristic) = 0;
    virtual QCoro::Task<void> setNotify(std::string deviceId, std::string service, std::string characteristic,
                                        bool on) = 0;
    // False where the platform does not report disconnections.
    virtual bool reportsConnections() const { return true; }

signals:
    void advertisementSeen(const ostrel::link::BleAdvertisementEvent& event);
    void notified(const std::string& deviceId, const std::string& characteristic, const ostrel::Bytes& value);
    void connectionChanged(const std::string& deviceId, bool connected);

protected:
    // The platform's scan, unfiltered.
    virtual QCoro::Task<void> startScan() = 0;
    virtual QCoro::Task<void> stopScan() = 0;

private:
    int m_discoveryUsers = 0;
};

// The peripheral role of the one adapter: GATT server and advertising.
class BlePeripheralManager : public BleRole {
    Q_OBJECT
public:
    using BleRole::BleRole;

    virtual QCoro::Task<void> addService(BleLocalService service) = 0;
    virtual QCoro::Task<void> removeAllServices() = 0;
    virtual QCoro::Task<void> startAdvertising(BleAdvertisement advertisement) = 0;
    virtual QCoro::Task<void> stopAdvertising() = 0;
    virtual QCoro::Task<void> notify(std::string centralId, std::string characteristic, Bytes value) = 0;
    virtual void respondToWrite(int requestId) = 0;
    virtual void respondToRead(int requestId, Bytes value) = 0;
    // The value a read-only characteristic serves, for platforms that answer reads
    // themselves instead of asking (readRequested is then never emitted).
    virtual void setReadValue(std::string characteristic, Bytes value) {
        (void)characteristic;
        (void)value;
    }
    // Starts reporting centrals' connections (connectionChanged); BleUnsupportedError
    // where the platform cannot.
    virtual void followConnections() = 0;

signals:
    void writeRequested(const ostrel::link::BleWriteRequest& request);
    void readRequested(const ostrel::link::BleReadRequest& request);
    void mtuChanged(const std::string& centralId, int mtu);
    void connectionChanged(const std::string& centralId, bool connected);
};

}  // namespace ostrel::link
