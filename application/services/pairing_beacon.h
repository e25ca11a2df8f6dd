#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// Runs only while the vault is unlocked and the window is in front: the auto-lock guard
// starts and stops it and waits for neither. A start is harmless when it already runs,
// a stop when it is already stopped, and neither fails its caller.
// The presence through which a new device of the account finds this one to pair.
class PairingBeacon {
public:
    virtual ~PairingBeacon() = default;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
};

}  // namespace ostrel
