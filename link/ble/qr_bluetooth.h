#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "link/rendezvous/delay.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/transport/message_channel.h"

namespace ostrel::link {

// The device that shows a pairing QR code advertises its short token over Bluetooth LE
// on the QR discovery service; the one that scans the code looks for it there.

// An advertisement of the QR discovery service under the token as its name.
class QrAdvertiser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Fails when the radio cannot advertise.
    virtual QCoro::Task<void> start(std::string token) = 0;
    // Ends the advertisement; needs no waiting.
    virtual void dispose() = 0;

signals:
    // A device connected to the advertisement; the receiver adopts the channel.
    void connection(ostrel::link::MessageChannel* channel);
};

// A scan filtered on the QR discovery service, and connecting to what it finds.
class QrScanner : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;
    // A connected channel to the device; fails with the connect error.
    virtual QCoro::Task<std::unique_ptr<MessageChannel>> connectTo(GatewayDevice device) = 0;

signals:
    void devicesFound(const std::vector<ostrel::link::GatewayDevice>& devices);
};

inline constexpr std::chrono::milliseconds kQrAdvertiseLimit{5'000};
inline constexpr std::chrono::milliseconds kQrSettle{2'000};
inline constexpr std::chrono::milliseconds kQrScanLimit{15'000};
inline constexpr const char* kQrNotFound = "the other device was not found over Bluetooth";

// Starts the advertiser under the token, giving up after 5 s. The started advertiser
// (the caller owns and disposes it), or nothing: a failed one is disposed here. Never
// fails.
QCoro::Task<std::unique_ptr<QrAdvertiser>> advertiseQrBluetooth(std::unique_ptr<QrAdvertiser> advertiser,
                                                                std::string token, Delay delay = realDelay());

// Scans for the device that shows the code and connects to it: a device named exactly
// as the token is chosen at once; otherwise the strongest device seen is chosen 2 s
// after the first report. Fails with LinkError "the other device was not found over
// Bluetooth" when nothing is chosen within 15 s, or with the connect error.
QCoro::Task<std::unique_ptr<MessageChannel>> connectQrBluetooth(QrScanner& scanner, std::optional<std::string> token,
                                                                Delay delay = realDelay());

}  // namespace ostrel::link
