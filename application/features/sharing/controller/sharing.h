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

#include "application/features/sharing/controller/discovery_list.h"
#include "application/features/sharing/controller/sharing_services.h"
#include "application/features/sharing/controller/sharing_state.h"
#include "application/services/sharing.h"
#include "link/pairing/paired_session.h"
#include "link/share/session_event.h"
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
struct WireMessage;
}  // namespace link

class IncomingRequest;

// The texts the sharing flow puts into the state.
struct SharingTexts {
    static constexpr const char* kCouldNotConnect = "Could not connect: ";
    static constexpr const char* kCodesDiffer =
        "The codes did not match. Someone may be intercepting this connection \u2014 do not try again on this network.";
    static constexpr const char* kNothingToSend = "Those items could not be read to send.";
    static constexpr const char* kTransferFailed = "Transfer failed: ";
    static constexpr const char* kCouldNotSave = "Could not save what arrived.";
    static constexpr const char* kCouldNotRead = "Could not read what arrived.";
    static constexpr const char* kNothingSelected = "Nothing was chosen to add.";
    static constexpr const char* kSenderGone = "The other device stopped waiting.";
    static constexpr const char* kPeerLeft = "The other device ended the share.";
    static constexpr const char* kDestinationGone = "The chosen folder is no longer there.";
    // "2 items could not be read and were not sent."
    static std::string notSent(std::size_t count);
    // An import that found some of what arrived already in the vault: "1 secret already
    // in your vault was skipped.", or, when it added nothing at all, "Nothing was added:
    // 2 secrets are already in your vault."
    static std::string skipped(std::size_t count, bool nothingAdded);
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

public:
    // How often a waiting incoming request looks whether its sender is still there, and
    // how long it waits for an answer at most. Tests shorten them.
    void setIncomingRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }
    void setSenderCheckInterval(std::chrono::milliseconds interval) { m_senderCheck.setInterval(interval); }

private:
    void setState(SharingState next);
    void update(SharingState::Changes changes) { setState(m_state.copyWith(std::move(changes))); }
    void fail(std::string error) { update({.stage = SharingStage::failed, .error = std::move(error)}); }

    // Presence and discovery.
    void onIncomingChannel(link::MessageChannel* channel);
    void onLanPeers(const std::vector<link::DiscoveredPeer>& peers);
    void onBlePeers(const std::vector<link::BleDiscovery>& devices);
    void publishPeers();
    void startBleScan();
    QCoro::Task<> stopDiscovery();
    QCoro::Task<> stopSession();
    QCoro::Task<> stopQrSession();
    void discardPending();
    void onRequestOpened(IncomingRequest* request);
    // Takes the request out of the unopened ones; null when it is not among them.
    std::unique_ptr<IncomingRequest> takeUnopened(IncomingRequest* request);
    void dropUnopened();
    void checkPendingSender();

    // Sessions.
    QCoro::Task<> runSession(std::unique_ptr<link::MessageChannel> channel, link::HandshakeRole role);
    void onSessionEvent(const link::SessionEvent& event);
    QCoro::Task<> awaitPayload(std::shared_ptr<link::SessionRunner> runner);
    QCoro::Task<> sendShare(std::shared_ptr<link::SessionRunner> runner);
    void recordHistory(HistoryKind kind, std::size_t count);
    std::shared_ptr<link::SessionRunner> currentRunner() const { return m_runner; }

    // QR receive.
    void onQrChannel(link::MessageChannel* channel);
    void onQrMessage(const link::WireMessage& message);
    void onQrFailure(const std::string& error);
    QCoro::Task<> openQrPayload(Bytes sealed, std::string code);

    std::shared_ptr<SharingServices> m_services;
    SharingState m_state;

    // Background presence.
    std::shared_ptr<link::SharingPresence> m_presence;
    std::unique_ptr<link::PurposeGateway> m_noGateway;
    bool m_goingOnline = false;

    // Inbound connections whose sender has not opened the share yet: nobody is asked
    // about them, and a few at most are read at a time.
    static constexpr std::size_t kMaxUnopened = 4;
    std::vector<std::unique_ptr<IncomingRequest>> m_unopened;
    // The one inbound connection that waits for the user's answer.
    std::unique_ptr<link::MessageChannel> m_pending;
    QTimer m_senderCheck;
    std::chrono::milliseconds m_requestTimeout = kIncomingRequestTimeout;
    std::chrono::steady_clock::time_point m_pendingSince;

    // Discovery.
    std::shared_ptr<link::LanDiscovery> m_lanDiscovery;
    std::shared_ptr<link::BleScanner> m_bleScanner;
    DiscoveryList m_devices;
    bool m_discoveryStarting = false;

    // The session.
    std::shared_ptr<link::SessionRunner> m_runner;
    link::HandshakeRole m_role = link::HandshakeRole::initiator;
    std::vector<std::string> m_nodeIds;
    bool m_connecting = false;
    std::uint64_t m_sessionGeneration = 0;

    // QR receive.
    std::shared_ptr<link::LanListener> m_listener;
    std::shared_ptr<link::BleAdvertiser> m_advertiser;
    std::optional<QrReceiveAddress> m_address;
    bool m_receiveActive = false;
    bool m_qrSession = false;
    std::shared_ptr<link::MessageChannel> m_qrChannel;
    std::optional<std::string> m_transferCode;
};

}  // namespace ostrel
