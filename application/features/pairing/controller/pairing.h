#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_state.h"
#include "crypto/vault/unlock_outcome.h"
#include "link/share/qr_handshake_message.h"
#include "link/transport/message_channel.h"

namespace ostrel {

class PairingServices;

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
    std::shared_ptr<PairingServices> m_services;
    bool m_disposed = false;
};

}  // namespace ostrel
