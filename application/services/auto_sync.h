#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "crypto/primitives/bytes.h"

namespace ostrel {

// Runs only while the vault is unlocked and the window is in front: the auto-lock guard
// starts and stops it and waits for neither. A start is harmless when it already runs,
// a stop when it is already stopped, and neither fails its caller.
// Background vault sync with the paired devices.
class AutoSync {
public:
    virtual ~AutoSync() = default;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    // Syncs at once when running; completes at once otherwise.
    virtual QCoro::Task<> wake() = 0;
    // Starts when not running, then one forced sync: the user asked for it.
    virtual QCoro::Task<> syncNow() = 0;
    // Sends the revocation of that device (its signing key) over the links open to it.
    virtual QCoro::Task<> notifyRemoved(Bytes deviceKey) = 0;
};

}  // namespace ostrel
