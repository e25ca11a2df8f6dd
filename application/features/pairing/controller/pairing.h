#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <QString>
#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/pairing/controller/pairing_handover.h"
#include "application/features/pairing/controller/pairing_handshake.h"
#include "application/features/pairing/controller/pairing_host_beacon.h"
#include "application/features/pairing/controller/pairing_join.h"
#include "application/features/pairing/controller/pairing_qr_run.h"
#include "application/features/pairing/controller/pairing_qr_scan.h"
#include "application/features/pairing/controller/pairing_qr_show.h"
#include "application/features/pairing/controller/pairing_run.h"
#include "application/features/pairing/controller/pairing_services.h"
#include "application/features/pairing/controller/pairing_state.h"
#include "crypto/vault/unlock_outcome.h"
#include "link/share/qr_handshake_message.h"
#include "link/transport/message_channel.h"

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
//
// The controller is the state holder the screens watch; the work is its parts': the run
// they share (PairingRun), the joining side (PairingJoin), the handshake up to the confirm
// (PairingHandshake) and the hand-over after it (PairingHandover), the QR runs
// (PairingQrRun, PairingQrShow, PairingQrScan) and the host beacon (PairingHostBeacon).
class Pairing final : public PairingStateHolder {
    Q_OBJECT
public:
    // The service type both sides of the pairing rendezvous use on the LAN.
    static constexpr const char* kPairServiceType = "_ostrel-pair._tcp";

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
    bool canAdd() const { return m_run.canAdd(); }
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
    bool isDisposed() const { return m_run.disposed(); }

private:
    std::shared_ptr<PairingServices> m_services;
    PairingHostBeacon m_hostBeacon;
    PairingRun m_run;
    PairingHandover m_handover;
    PairingHandshake m_handshake;
    PairingJoin m_join;
    PairingQrRun m_qrRun;
    PairingQrShow m_qrShow;
    PairingQrScan m_qrScan;
};

}  // namespace ostrel
