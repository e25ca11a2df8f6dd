#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_host_beacon.h"
#include "application/features/pairing/controller/pairing_services.h"
#include "application/features/pairing/controller/pairing_state.h"
#include "crypto/vault/unlock_outcome.h"
#include "link/share/qr_handshake_message.h"
#include "link/transport/message_channel.h"

namespace ostrel {
namespace link {
class ConnectLadder;
class DeviceLink;
class LanListener;
class QrAdvertiser;
}  // namespace link
}  // namespace ostrel

namespace ostrel {

// Runs one pairing run on either side: the new device (joining: it receives the whole
// vault) or a device with the vault open (adding: it admits the new one and sends the
// vault). Reaching the other device, the handshake, the code or QR-bound confirmation, the
// mutual confirm, admission, the vault copy and, on the new device, the final unlock.
// Its state is the only input of the pairing screens.
//
// Every operation runs on the UI event loop. A run holds the controller alive from its
// start until it ends; cancel() and a tear-down end the run so that nothing it still
// awaits acts afterwards.
class Pairing final : public PairingStateHolder {
    Q_OBJECT
public:
    // Automatic attempts after the first one of a join.
    static constexpr int kMaxRetries = 4;
    static constexpr std::chrono::milliseconds kRetryPause{2000};
    static constexpr std::chrono::milliseconds kQrRefresh{4000};
    static constexpr const char* kPairServiceType = "_ostrel-pair._tcp";

    static inline const QString kPeerDidNotConfirm = QStringLiteral(
        "The other device didn't confirm. Start \"Add a device\" there again and retry.");
    static inline const QString kCouldNotReach = QStringLiteral(
        "Couldn't reach your other device. Make sure both are unlocked, close together, and have Bluetooth on (or "
        "are on the same Wi-Fi), then try again.");
    static inline const QString kConnectionDropped = QStringLiteral(
        "The connection dropped before pairing finished. Bring the devices closer together and try again.");
    static inline const QString kQrNotFindable = QStringLiteral(
        "This device can't be found — connect to Wi-Fi, or use the other device to show the code instead.");
    static inline const QString kQrShowFailed = QStringLiteral(
        "Pairing couldn't start on this device. Try again, or use the other device to show the code.");
    static inline const QString kQrNotPairingCode = QStringLiteral("That code isn't a Ostrel pairing code.");
    static inline const QString kQrUnreachableNoToken = QStringLiteral(
        "Found the code but couldn't reach that device. Join the same Wi-Fi network, then scan again.");
    static inline const QString kQrUnreachable = QStringLiteral(
        "Couldn't reach that device. Put the devices close together with Bluetooth on, or join the same Wi-Fi, "
        "then scan again.");
    static inline const QString kQrScanDropped =
        QStringLiteral("The connection dropped before pairing finished. Try scanning again.");
    // Adding a device needs the vault opened with the master password: any other
    // credential may not hand the whole vault and the device secret to a new device.
    static inline const QString kMasterOnly =
        QStringLiteral("Only the master password can add a device. Lock the vault and unlock it with it.");
    // "Connection lost — reconnecting (try 2 of 4)…"
    static QString reconnectingText(int attempt);
    // The same after the other device's user cancelled: "Your other device cancelled —
    // reconnecting (try 1 of 4)…"
    static QString cancelledReconnectingText(int attempt);

    explicit Pairing(std::shared_ptr<PairingServices> services, QObject* parent = nullptr);
    ~Pairing() override;

    // ---- Joining device ----
    // Searches for the adding device automatically and pairs with what it reaches.
    // Does nothing while busy.
    QCoro::Task<void> joinAuto();
    // Searches again after a failed automatic join; nothing otherwise.
    QCoro::Task<void> retry();
    // Opens the received vault with the master password and finishes the run. Any other
    // outcome is returned and the run stays at the password. Shares the unlock screen's
    // lock-out: while locked out, or after the failure that locks, nothing is tried and
    // UnlockFailure is returned (see joinLockoutRemaining).
    QCoro::Task<crypto::UnlockOutcome> completeJoin(std::string password, QString name);
    // Time until completeJoin tries a password again; zero when free.
    std::chrono::milliseconds joinLockoutRemaining() const;

    // ---- Adding device ----
    // Takes a channel that reached this device's pairing presence. Closes it while busy,
    // or unless the vault was opened with the master password.
    QCoro::Task<void> handleLink(std::unique_ptr<link::MessageChannel> channel, bool iConnected);
    // Compares the typed code (white space ignored) and confirms on a match. False on a
    // mismatch, with nothing changed.
    QCoro::Task<bool> submitCode(QString text);
    // The user's answer in `confirmAdd` when `replacesDevice` is set: true removes that
    // device from the account and adds the new one; false ends the run.
    QCoro::Task<void> answerReplace(bool replace);
    // Whether this device may add another now: the vault is open with the master password.
    bool canAdd() const;
    // Returns to `idle` when the last run has ended; nothing otherwise.
    void resetForNewSession();
    // Raises the pairing hotspot and its proximity beacon where there is no LAN.
    QCoro::Task<void> startHostBeacon();
    QCoro::Task<void> stopHostBeacon();

    // ---- Both ----
    // The mutual confirm and what follows (the confirm view's "Add device").
    QCoro::Task<void> accept();
    // Ends the run and returns to `idle`.
    QCoro::Task<void> cancel();
    // Shows a pairing QR code and waits for the other device.
    QCoro::Task<void> pairByQrShow(bool isJoiner);
    // Pairs with the device whose code was scanned.
    QCoro::Task<void> pairByQrScan(link::QrHandshakeMessage message, bool isJoiner);
    // The same for a scanned or pasted text; a foreign text fails as not a pairing code.
    QCoro::Task<void> pairByQrText(QString text, bool isJoiner);

    // The provider is going away: ends the run and drops the host beacon; every step
    // still waiting stops where it is.
    QCoro::Task<void> dispose();
    bool isDisposed() const { return m_disposed; }

private:
    // One run: cancel, dispose and the start of another run end it, and every step checks
    // its ticket after each wait, so nothing a run still awaited acts afterwards.
    struct Ticket {
        std::shared_ptr<bool> alive;  // false once the controller is destroyed
        Pairing* owner = nullptr;
        std::uint64_t run = 0;
        bool current() const { return *alive && !owner->m_disposed && owner->m_run == run; }
    };
    struct QrShow;
    enum class BreakCause { peerDidNotConfirm, unreachable, dropped };

    Ticket newRun();
    Ticket ticket();
    void log(const char* text) const;

    QCoro::Task<void> attemptJoin(Ticket t);
    QCoro::Task<void> reachAndLink(Ticket t);
    // Runs a step of the run; its failure goes to onBreak.
    QCoro::Task<void> breakingOn(Ticket t, QCoro::Task<void> work);
    QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> joinTransportAuto(Ticket t);
    void reportRung(link::ConnectVia via, link::ConnectStatus status);
    QCoro::Task<void> onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected, bool isJoiner,
                             std::optional<Bytes> bindingSecret);
    // The mutual confirm and what follows; failures go to onBreak.
    QCoro::Task<void> acceptGuarded(Ticket t);
    QCoro::Task<void> acceptRun(Ticket t);
    QCoro::Task<void> onBreak(Ticket t, std::exception_ptr error);
    // Adding device waiting for its user (code entry, confirmation): nobody reads the link
    // then, so its end is watched, and a new device that went away ends the run.
    void breakWhenChannelEnds(Ticket t);
    QCoro::Task<void> teardown();
    void holdAlive();
    void releaseAlive();
    void recordHistory(const std::optional<QString>& peerName);

    // QR flows.
    // A QR run's own steps: they return the text the run fails with, or nothing when it
    // went on to the link or ended otherwise.
    using QrFlow = std::function<QCoro::Task<std::optional<QString>>()>;
    // Ends whatever run came before; the new run's ticket, unless another run started
    // meanwhile.
    QCoro::Task<std::optional<Ticket>> beginQrRun();
    // Holds the controller alive, publishes the run's first state and, on an adding
    // device, refuses unless the vault was opened with the master password; then runs the
    // flow. Its failure text, or `dropped` when it throws, fails the run.
    QCoro::Task<void> runQrFlow(Ticket t, PairingState fresh, QString dropped, QrFlow flow);
    QCoro::Task<std::optional<QString>> showQr(Ticket t, bool isJoiner);
    QCoro::Task<std::optional<QString>> scanQr(Ticket t, link::QrHandshakeMessage message, bool isJoiner,
                                               Bytes binding);
    // Whether the run is still current; when not, the channel it reached is dropped.
    bool stillCurrent(const Ticket& t, std::unique_ptr<link::MessageChannel>& channel);
    QCoro::Task<void> qrFail(Ticket t, QString text);
    QCoro::Task<std::optional<link::HotspotCredentials>> raiseQrHotspot(Ticket t);
    QCoro::Task<std::unique_ptr<link::MessageChannel>> firstIncoming();
    void renderQr();
    QCoro::Task<void> refreshQr(Ticket t, std::uint64_t generation);
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dialHosts(Ticket t, std::vector<std::string> hosts, int port);
    QCoro::Task<bool> joinQrHotspot(Ticket t, std::string name, std::string passphrase);
    void reportTransport(PairingTransport transport);

    std::shared_ptr<PairingServices> m_services;
    PairingHostBeacon m_hostBeacon;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::uint64_t m_run = 0;
    bool m_disposed = false;

    std::shared_ptr<link::DeviceLink> m_link;
    QPointer<link::MessageChannel> m_channel;
    std::unique_ptr<link::LanListener> m_qrListener;
    std::unique_ptr<link::QrAdvertiser> m_qrAdvertiser;
    std::vector<QMetaObject::Connection> m_subscriptions;
    // The QR's re-render: a loop that ends when this number moves on.
    std::uint64_t m_refreshGeneration = 0;
    std::unique_ptr<PairingHotspot> m_runHotspot;
    std::unique_ptr<link::ConnectLadder> m_ladder;
    // Set by joinAuto; cleared when a run of another kind starts, or a run ends otherwise
    // than in a failed automatic join, so that "Try again" never turns a QR run into a join.
    bool m_automatic = false;
    int m_retryCount = 0;
    // The last attempt of an automatic join ended with the other device's "decline".
    bool m_peerCancelled = false;
    std::shared_ptr<void> m_keepAlive;
    // The adding device's question before it replaces an existing member.
    std::optional<StaleMember> m_stale;
    bool m_replaceAnswered = false;
    std::unique_ptr<QrShow> m_qrShow;
};

}  // namespace ostrel
