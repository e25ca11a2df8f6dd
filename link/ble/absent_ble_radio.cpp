/*
 * A Bluetooth radio for a machine with no adapter, on which asking for work fails and undoing work
 * succeeds. Requests that would need hardware return refused(), a task that ends in
 * BleUnsupportedError. Teardown calls return nothing(), a task that simply completes, so cleanup
 * code written for a real radio runs unchanged. Neither role keeps any state, so the calls may
 * come in any order.
 */
#include "link/ble/absent_ble_radio.h"

#include <type_traits>

namespace ostrel::link {

namespace {

// Refusals arrive where the caller awaits them, as a platform's would.
template <class T = void>
QCoro::Task<T> refused() {
    throw BleUnsupportedError("no Bluetooth LE adapter");
    // Not reached, yet needed: a function is a coroutine only if its body holds a co_ keyword.
    // Without one the throw above would leave the call itself instead of being kept in the task.
    if constexpr (std::is_void_v<T>) {
        co_return;
    } else {
        co_return T();
    }
}

QCoro::Task<void> nothing() { co_return; }

class AbsentCentral final : public BleCentralManager {
public:
    BleAdapterState state() const override { return BleAdapterState::unsupported; }
    QCoro::Task<void> authorize() override { return refused(); }
    QCoro::Task<void> connectTo(std::string) override { return refused(); }
    QCoro::Task<void> disconnectFrom(std::string) override { return nothing(); }
    QCoro::Task<void> requestMtu(std::string, int) override { return refused(); }
    QCoro::Task<std::vector<BleRemoteService>> discoverServices(std::string) override {
        return refused<std::vector<BleRemoteService>>();
    }
    int maximumWriteLength(const std::string&) const override { return 0; }
    QCoro::Task<void> write(std::string, std::string, std::string, Bytes) override { return refused(); }
    QCoro::Task<Bytes> read(std::string, std::string, std::string) override { return refused<Bytes>(); }
    QCoro::Task<void> setNotify(std::string, std::string, std::string, bool) override { return refused(); }

protected:
    QCoro::Task<void> startScan() override { return refused(); }
    QCoro::Task<void> stopScan() override { return nothing(); }
};

class AbsentPeripheral final : public BlePeripheralManager {
public:
    BleAdapterState state() const override { return BleAdapterState::unsupported; }
    QCoro::Task<void> authorize() override { return refused(); }
    QCoro::Task<void> addService(BleLocalService) override { return refused(); }
    QCoro::Task<void> removeAllServices() override { return nothing(); }
    QCoro::Task<void> startAdvertising(BleAdvertisement) override { return refused(); }
    QCoro::Task<void> stopAdvertising() override { return nothing(); }
    QCoro::Task<void> notify(std::string, std::string, Bytes) override { return refused(); }
    // Responses return void, so there is no task to carry a refusal; they are ignored.
    void respondToWrite(int) override {}
    void respondToRead(int, Bytes) override {}
    // Not a coroutine, so this refusal is thrown straight from the call rather than at an await.
    void followConnections() override { throw BleUnsupportedError("no Bluetooth LE adapter"); }
};

}  // namespace

BleRadio makeAbsentBleRadio() { return {std::make_unique<AbsentCentral>(), std::make_unique<AbsentPeripheral>()}; }

}  // namespace ostrel::link
