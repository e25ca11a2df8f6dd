/*
 * Races incoming links against outgoing dials and hands the first channel to arrive to the
 * connection ladder. The gateway's handler and the dials run on their own and meet in one shared
 * state, where take admits a single channel and completes the wait in run. When run ends it marks
 * the state over, so that whatever arrives later is dropped.
 */
#include "link/ble/bluetooth_rung.h"

#include <memory>
#include <optional>
#include <vector>

#include <QObject>

namespace ostrel::link {

BluetoothRung::BluetoothRung(PurposeGateway& gateway, std::chrono::milliseconds limit, Delay delay)
    : m_gateway(gateway), m_limit(limit), m_delay(std::move(delay)) {}

namespace {

// What the Bluetooth rung shares with its handler and dials, which may outlive it.
struct BluetoothState {
    std::optional<RungLink> link;
    Completer<bool> found;
    // Set once run has finished waiting; handlers and dials that outlive it check this before they
    // offer a channel.
    bool over = false;

    // True when the channel became the link.
    bool take(std::unique_ptr<MessageChannel>& channel, bool iConnected) {
        // On refusal the channel stays with the caller, which has to drop it.
        if (!channel || over || link) return false;
        link = RungLink{std::move(channel), iConnected, {}};
        found.complete(true);
        return true;
    }
};

// The devices are taken by value because the signal's list need not outlive the first suspension.
// If the dial to the first device throws and the second yields a channel, that one becomes the
// link and the rest are not dialled.
QCoro::Task<void> dialInTurn(PurposeGateway* gateway, std::shared_ptr<BluetoothState> state,
                             std::vector<GatewayDevice> devices) {
    for (const GatewayDevice& device : devices) {
        // Checked before each dial, since a peer may have opened a link while the previous dial
        // was in progress.
        if (state->over || state->link) co_return;
        std::unique_ptr<MessageChannel> channel;
        try {
            auto dialling = gateway->dial(device, BluetoothRung::kPurpose);
            channel = co_await dialling;
        } catch (const std::exception&) {
            continue;
        }
        if (state->take(channel, true)) co_return;
        dropChannel(std::move(channel));  // nothing, or too late
    }
}

}  // namespace

QCoro::Task<std::optional<RungLink>> BluetoothRung::run(LadderDisposal disposal) {
    auto state = std::make_shared<BluetoothState>();
    PurposeGateway* gateway = &m_gateway;
    QObject context;
    bool registered = false;
    bool ok = false;
    try {
        auto starting = gateway->start();
        co_await starting;
        gateway->registerHandler(kPurpose, [state](std::unique_ptr<MessageChannel> channel) {
            if (!state->take(channel, false)) dropChannel(std::move(channel));
        });
        // Tells the failure path whether there is a handler to remove; a gateway that failed to
        // start never got one.
        registered = true;
        QObject::connect(gateway, &PurposeGateway::peersChanged, &context,
                         [gateway, state](const std::vector<GatewayDevice>& devices) {
                             // Each scan starts its own round of dials without waiting for an
                             // earlier one, so rounds may overlap; take settles which channel
                             // wins.
                             if (!state->over && !state->link) dialInTurn(gateway, state, devices);
                         });
        auto waiting = waitBounded(state->found, disposal, m_limit, m_delay);
        ok = co_await waiting;
    } catch (const std::exception&) {
        ok = false;
    }
    QObject::disconnect(gateway, nullptr, &context, nullptr);
    // Set before the result is examined, so no channel can slip in after the decision.
    state->over = true;
    if (!ok || !state->link) {
        if (registered) gateway->removeHandler(kPurpose);
        // A channel can have been taken even though the wait did not succeed; it is dropped here
        // because the caller gets no link.
        if (state->link) dropChannel(std::move(state->link->channel));
        co_return std::nullopt;
    }
    RungLink link = std::move(*state->link);
    // On success the handler stays registered until this clean-up, dropping further channels
    // because the state is over. The clean-up holds a bare pointer, so the gateway must outlive
    // the link.
    link.cleanUp = [gateway]() -> QCoro::Task<void> {
        gateway->removeHandler(kPurpose);
        co_return;
    };
    co_return link;
}

}  // namespace ostrel::link
