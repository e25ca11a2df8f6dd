#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_services.h"
#include "application/features/sharing/controller/sharing_state.h"
#include "application/services/sharing.h"
#include "link/share/share_file.h"
#include "link/share/share_payload.h"

namespace ostrel {

namespace link {
class BleAdvertiser;
class BleScanner;
class LanDiscovery;
class LanListener;
class MessageChannel;
class SessionRunner;
class SharingPresence;
}  // namespace link

// The texts the sharing flow puts into the state.
struct SharingTexts {
    static constexpr const char* kCouldNotConnect = "Could not connect: ";
    static constexpr const char* kCodesDiffer =
        "The codes did not match. Someone may be intercepting this connection \u2014 do not try again on this network.";
    static constexpr const char* kNothingToSend = "Those items could not be read to send.";
    static constexpr const char* kTransferFailed = "Transfer failed: ";
    static constexpr const char* kCouldNotSave = "Could not save what arrived.";
    static constexpr const char* kCouldNotRead = "Could not read what arrived.";
    static constexpr const char* kNothingImported = "Nothing new arrived: everything selected is already here.";
    static constexpr const char* kSenderGone = "The other device stopped waiting.";
};

// The one state holder behind every sharing screen: keeps this device reachable for
// incoming shares while the vault is open, discovers nearby devices for the send sheet,
// runs at most one share session (as sender or receiver), receives by QR code, and
// imports what arrived. It is the program's sharing presence service as well.
//
// Everything runs on the event loop; operations may interleave at their waits.
class SharingController : public QObject, public Sharing {
    Q_OBJECT

public:
    static constexpr const char* kServiceType = "_ostrel._tcp";
    // A request nobody answers, or whose sender is gone, does not wait for ever.
    static constexpr std::chrono::milliseconds kIncomingRequestTimeout{60'000};
    // The QR receive's control messages.
    static constexpr const char* kQrHello = "qrhello";
    static constexpr const char* kQrReady = "qrready";
    static constexpr const char* kQrPayload = "qrpayload";

    explicit SharingController(std::shared_ptr<SharingServices> services, QObject* parent = nullptr);
    ~SharingController() override;

    const SharingState& state() const { return m_state; }

    // ---- Presence and discovery ----

    // Makes this device reachable for incoming shares when it is discoverable. Never
    // fails; does nothing while reachable, while a start runs or while a QR receive runs.
    QCoro::Task<> goOnline() override;
    QCoro::Task<> goOffline() override;
    // Lists nearby devices on the LAN and over Bluetooth LE; does nothing while a
    // discovery runs. Fails only when this device's identity cannot be read.
    QCoro::Task<> startDiscovery();
    QCoro::Task<> refreshDiscovery();
    // Stops discovery, the session and the QR session; back to the initial state unless
    // an incoming request waits for its answer.
    QCoro::Task<> stop();

    // ---- Sending ----

    // Opens a session to the device and, once the user confirmed the digits, sends the
    // items. Completes when the session finished or failed; never fails. Ignored while a
    // session runs.
    QCoro::Task<> connectTo(FoundDevice device, std::vector<std::string> nodeIds);
    // The sending user's answer to "Do the codes match?".
    QCoro::Task<> confirmDigits(bool match);
    // The payload for these items, or nothing without an open session or when nothing
    // could be read. How many of the given items could not be read is left in
    // `unreadable` when given.
    QCoro::Task<std::optional<link::SharePayload>> buildSharePayload(std::vector<std::string> nodeIds,
                                                                     std::size_t* unreadable = nullptr);

    // ---- Receiving ----

    QCoro::Task<> acceptIncomingConnection();
    QCoro::Task<> declineIncomingConnection();
    // A payload that arrived some other way (QR code, share file) goes to review.
    void offerReceivedPayload(link::SharePayload payload, std::vector<link::ShareAttachment> attachments = {});
    // Imports the selected nodes of the offered payload under the destination folder
    // (or a new folder of that name inside it). The selection holds nodes of
    // state().incoming by identity.
    QCoro::Task<> acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected,
                                 std::string icon, std::optional<std::string> newFolderName = std::nullopt);
    QCoro::Task<> declineIncoming();

    // ---- Receiving by QR code ----

    // The receive address, or nothing when no listener could be opened.
    QCoro::Task<std::optional<QrReceiveAddress>> startQrReceive();
    QCoro::Task<> stopQrReceive();

signals:
    // After every change; `previous` is the state before it.
    void changed(const ostrel::SharingState& previous);

private:
    void setState(SharingState next);
    void update(SharingState::Changes changes) { setState(m_state.copyWith(std::move(changes))); }

    std::shared_ptr<SharingServices> m_services;
    SharingState m_state;
};

}  // namespace ostrel
