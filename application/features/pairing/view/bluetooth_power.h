#pragma once

#include <QObject>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// What pairing asks of the Bluetooth radio before it starts and while it shows how this
// device can be reached: the right to use it, switching it on, and whether it is on.
class BluetoothPower : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Asks the user or system for the right to use the radio; false where refused.
    virtual QCoro::Task<bool> requestPermission() = 0;
    // Asks the platform to switch the radio on; whether it is on afterwards.
    virtual QCoro::Task<bool> requestEnable() = 0;
    virtual QCoro::Task<bool> isPoweredOn() = 0;

signals:
    // The radio went on or off.
    void poweredChanged(bool on);
};

// Whether any network interface has an address that is neither loopback nor link-local,
// through which another device on the same network could reach this one; false when the
// interfaces cannot be listed.
bool hasUsableNetworkAddress();

}  // namespace ostrel
