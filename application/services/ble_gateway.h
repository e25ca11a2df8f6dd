#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

namespace link {
class BleCentralManager;
class BleGateway;
}

// Runs only while the vault is unlocked and the window is in front: the auto-lock guard
// starts and stops it and waits for neither. A start is harmless when it already runs,
// a stop when it is already stopped, and neither fails its caller.
// The Bluetooth LE gateway: advertising, scanning and forwarded connections.
class BleGateway {
public:
    virtual ~BleGateway() = default;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    // The radio's purpose routes ("sync", "pair", "share") for the services that dial
    // and accept links over it; nothing where no radio stands behind this gateway.
    virtual link::BleGateway* links() { return nullptr; }
    // The adapter's central role, whose power the pairing screens follow; nothing where
    // no radio stands behind this gateway.
    virtual link::BleCentralManager* radio() { return nullptr; }
};

}  // namespace ostrel
