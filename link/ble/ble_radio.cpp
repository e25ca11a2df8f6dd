/*
 * Turns an adapter's state and its change signal into answers a coroutine can await. Each check
 * first asks for authorisation, ignoring a refusal, then reads the state, and subscribes to
 * changes only while that state leaves the question open. waitForRadio reports an unusable radio
 * by throwing, whereas bluetoothPoweredOn folds every such failure into false. The time limits run
 * on the delay passed in.
 */
#include "link/ble/ble_radio.h"

#include <memory>

namespace ostrel::link {

namespace {

// A state outside these two and poweredOn, such as unknown, may still change, so waitForRadio
// keeps waiting on it.
bool isOff(BleAdapterState state) {
    return state == BleAdapterState::poweredOff || state == BleAdapterState::unsupported;
}

QCoro::Task<void> askAuthorisation(BleRole& role) {
    try {
        auto asking = role.authorize();
        co_await asking;
    } catch (const std::exception&) {
        // Unsupported on the desktop; the state says what matters.
    }
}

}  // namespace

QCoro::Task<void> waitForRadio(BleRole& role, Delay delay) {
    auto asking = askAuthorisation(role);
    co_await asking;
    if (role.state() == BleAdapterState::poweredOn) co_return;
    if (isOff(role.state())) {
        throw BleStateError(std::string("Bluetooth is off (state=") + toString(role.state()) + ")");
    }
    Completer<bool> settled;
    auto context = std::make_unique<QObject>();
    // The handler completes its own copy of the completer, which shares its outcome with the one
    // awaited below. From unknown, a change to poweredOn ends the wait and a change to poweredOff
    // fails it; another unknown does neither and the limit runs on.
    QObject::connect(&role, &BleRole::stateChanged, context.get(), [settled](BleAdapterState state) mutable {
        if (state == BleAdapterState::poweredOn) {
            settled.complete(true);
        } else if (isOff(state)) {
            settled.fail(BleStateError(std::string("Bluetooth off (state=") + toString(state) + ")"));
        }
    });
    // Read again once subscribed: a radio that came on before the connection was made would send
    // no further signal to wait for.
    if (role.state() == BleAdapterState::poweredOn) co_return;
    auto waiting = completedWithinLimit<bool>(settled, kRadioWaitLimit, delay, "waiting for Bluetooth");
    co_await waiting;  // the subscription ends with the context on every way out
}

QCoro::Task<bool> bluetoothPoweredOn(BleCentralManager& central, Delay delay) {
    try {
        auto asking = askAuthorisation(central);
        co_await asking;
        BleAdapterState state = central.state();
        if (state == BleAdapterState::unknown) {
            Completer<BleAdapterState> known;
            QObject context;
            QObject::connect(&central, &BleRole::stateChanged, &context, [known](BleAdapterState s) mutable {
                // A repeated unknown is no answer, so it does not end the wait.
                if (s != BleAdapterState::unknown) known.complete(s);
            });
            try {
                auto waiting =
                    completedWithinLimit<BleAdapterState>(known, kPowerCheckLimit, delay, "reading the Bluetooth state");
                state = co_await waiting;
            } catch (const std::exception&) {
                // After a time-out the state is read directly once more; if it is still unknown,
                // the answer is false.
                state = central.state();
            }
        }
        co_return state == BleAdapterState::poweredOn;
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<bool> requestBluetoothOn(BleCentralManager& central, Delay delay) {
    auto asking = bluetoothPoweredOn(central, std::move(delay));
    co_return co_await asking;
}

}  // namespace ostrel::link
