#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/transport/message_channel.h"

namespace ostrel::link {

// A device a radio carrier sees nearby.
struct GatewayDevice {
    // The platform's identifier of the device (a UUID text for Bluetooth LE).
    std::string id;
    std::string name;
    int rssi = 0;

    bool operator==(const GatewayDevice&) const = default;
};

// The one short-range carrier of the process (Bluetooth LE), as the presences use it:
// links come in tagged with a purpose ("pair", "share", "sync") and go to the handler
// registered for it; devices it scans are listed and can be dialled for a purpose.
class PurposeGateway : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(std::unique_ptr<MessageChannel>)>;

    using QObject::QObject;

    // Brings the carrier up (its scanner and, where the platform can, its advertiser).
    virtual QCoro::Task<void> start() = 0;
    // One handler per purpose; a later one replaces the earlier.
    virtual void registerHandler(const std::string& purpose, Handler handler) = 0;
    // Removes whatever handler the purpose has at that moment.
    virtual void removeHandler(const std::string& purpose) = 0;
    // True when this device can advertise, so that others dial it.
    virtual bool hasAdvertiser() const = 0;
    // A link to the device for the purpose, or nothing.
    virtual QCoro::Task<std::unique_ptr<MessageChannel>> dial(GatewayDevice device, std::string purpose) = 0;

signals:
    // Each scan's list of nearby devices.
    void peersChanged(const std::vector<ostrel::link::GatewayDevice>& devices);
};

// The carrier of a device without a short-range radio: nothing arrives through it and
// nothing is dialled.
class NoPurposeGateway final : public PurposeGateway {
public:
    QCoro::Task<void> start() override { co_return; }
    void registerHandler(const std::string&, Handler) override {}
    void removeHandler(const std::string&) override {}
    bool hasAdvertiser() const override { return false; }
    QCoro::Task<std::unique_ptr<MessageChannel>> dial(GatewayDevice, std::string) override {
        co_return std::unique_ptr<MessageChannel>();
    }
};

// Closes a channel that nobody will read, without waiting, and lets it go.
inline void dropChannel(std::unique_ptr<MessageChannel> channel) {
    if (!channel) return;
    channel->close();
    channel.release()->deleteLater();
}

}  // namespace ostrel::link
