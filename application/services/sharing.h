#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// Runs only while the vault is unlocked and the window is in front: the auto-lock guard
// starts and stops it and waits for neither. A start is harmless when it already runs,
// a stop when it is already stopped, and neither fails its caller.
// The sharing presence through which nearby devices send items here; it goes online only
// while the device is discoverable.
class Sharing {
public:
    virtual ~Sharing() = default;
    virtual QCoro::Task<> goOnline() = 0;
    virtual QCoro::Task<> goOffline() = 0;
};

}  // namespace ostrel
