/*
 * Puts the link code's gateway behind the application's own gateway interface and makes both the
 * radio and that gateway as kept handles. The radio has a handle of its own, so replacing that one
 * value changes what the gateway runs on. Waits inside the gateway go through the program's
 * timers.
 */
#include "application/app/providers/ble_radio_provider.h"
#include "application/app/providers/link_delay.h"
#include "application/app/providers/providers.h"

#include "application/core/provider_ref.h"
#include "application/core/time_providers.h"
#include "application/services/ble_gateway.h"
#include "link/ble/ble_gateway.h"
#include "link/ble/qt_ble_radio.h"

namespace ostrel {

namespace {

// The process's Bluetooth LE gateway over the radio. Where there is no adapter the radio
// never comes up and nothing polls for it.
class RadioBleGateway final : public BleGateway {
public:
    RadioBleGateway(std::shared_ptr<link::BleRadio> radio, link::Delay delay)
        : m_radio(std::move(radio)), m_gateway(*m_radio->central, *m_radio->peripheral, std::move(delay)) {}

    QCoro::Task<> start() override {
        auto starting = m_gateway.start();
        co_await starting;
    }
    QCoro::Task<> stop() override {
        auto stopping = m_gateway.stop();
        co_await stopping;
    }
    link::BleGateway* links() override { return &m_gateway; }
    link::BleCentralManager* radio() override { return m_radio->central.get(); }

private:
    // Must stay declared before the gateway, which is built from references into the radio:
    // members are constructed in this order and destroyed in reverse.
    std::shared_ptr<link::BleRadio> m_radio;
    link::BleGateway m_gateway;
};

}  // namespace

const Provider<link::BleRadio> bleRadioProvider(
    "bleRadioProvider", ProviderLifetime::Kept,
    [](ProviderRef&) { return std::make_shared<link::BleRadio>(link::makeQtBleRadio()); });

// The return type is spelt out because the body makes the derived class while the handle needs a
// pointer to the interface.
const Provider<BleGateway> bleGatewayProvider(
    "bleGatewayProvider", ProviderLifetime::Kept, [](ProviderRef& ref) -> std::shared_ptr<BleGateway> {
        auto gateway =
            std::make_shared<RadioBleGateway>(ref.read(bleRadioProvider), linkDelayOf(ref.read(timersProvider)));
        ref.onDispose([gateway] { gateway->stop(); });
        return gateway;
    });

}  // namespace ostrel
