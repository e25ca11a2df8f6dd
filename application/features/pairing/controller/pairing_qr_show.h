#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_run.h"
#include "link/hotspot_credentials.h"
#include "link/transport/message_channel.h"

namespace ostrel {

class PairingQrRun;

// Showing a pairing QR code: the ways it offers (the LAN listener, the short-range
// advertisement, a hotspot), its image renewed every few seconds, and the first device
// that comes through one of them.
class PairingQrShow {
public:
    using Ticket = PairingRun::Ticket;

    static constexpr std::chrono::milliseconds kRefresh{4000};
    static inline const QString kNotFindable = QStringLiteral(
        "This device can't be found — connect to Wi-Fi, or use the other device to show the code instead.");
    static inline const QString kShowFailed = QStringLiteral(
        "Pairing couldn't start on this device. Try again, or use the other device to show the code.");

    explicit PairingQrShow(PairingQrRun& qr);

    // Shows a pairing QR code and waits for the other device.
    QCoro::Task<void> pairByShowing(bool isJoiner);

private:
    QCoro::Task<std::optional<QString>> show(Ticket t, bool isJoiner);
    QCoro::Task<std::optional<link::HotspotCredentials>> raiseHotspot(Ticket t);
    QCoro::Task<std::unique_ptr<link::MessageChannel>> firstIncoming();
    void render();
    QCoro::Task<void> refresh(Ticket t, std::uint64_t generation);

    PairingQrRun& m_qr;
    PairingRun& m_run;
};

}  // namespace ostrel
