#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_run.h"
#include "crypto/primitives/bytes.h"
#include "link/share/qr_handshake_message.h"
#include "link/transport/message_channel.h"

namespace ostrel {

class PairingQrRun;

// Scanning a pairing QR code: dialling the hosts it lists, joining its hotspot, the
// short-range carrier, in that order, and on to the link with the code's secret.
class PairingQrScan {
public:
    using Ticket = PairingRun::Ticket;

    static inline const QString kNotPairingCode = QStringLiteral("That code isn't a Ostrel pairing code.");
    static inline const QString kUnreachableNoToken = QStringLiteral(
        "Found the code but couldn't reach that device. Join the same Wi-Fi network, then scan again.");
    static inline const QString kUnreachable = QStringLiteral(
        "Couldn't reach that device. Put the devices close together with Bluetooth on, or join the same Wi-Fi, "
        "then scan again.");
    static inline const QString kScanDropped =
        QStringLiteral("The connection dropped before pairing finished. Try scanning again.");

    explicit PairingQrScan(PairingQrRun& qr);

    // Pairs with the device whose code was scanned.
    QCoro::Task<void> pairByScan(link::QrHandshakeMessage message, bool isJoiner);
    // The same for a scanned or pasted text; a foreign text fails as not a pairing code.
    QCoro::Task<void> pairByText(QString text, bool isJoiner);

private:
    QCoro::Task<std::optional<QString>> scan(Ticket t, link::QrHandshakeMessage message, bool isJoiner,
                                             Bytes binding);
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dialHosts(Ticket t, std::vector<std::string> hosts,
                                                                 int port);
    QCoro::Task<bool> joinHotspot(Ticket t, std::string name, std::string passphrase);
    void reportTransport(PairingTransport transport);

    PairingQrRun& m_qr;
    PairingRun& m_run;
};

}  // namespace ostrel
