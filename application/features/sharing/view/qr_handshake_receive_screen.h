#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class QrCodeView;
class SharingFlow;

// "Receive by QR code": a full page that opens a way in for a sender with a camera and
// shows it as a QR code (this device's private addresses and port), then, once the
// sender said hello, the one-time transfer code as a second QR code. While it is open
// the background sharing presence is down; closing the page brings it back. It pops
// itself when what arrived goes to review.
//
// The first QR code changes every five seconds (a fresh nonce) until the sender has
// said hello; the code's QR keeps its nonce.
class QrHandshakeReceiveScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Receive by QR code");
    static inline const QString kCouldNotStart = QStringLiteral("Could not start");
    static inline const QString kCouldNotStartText =
        QStringLiteral("Ostrel could not open a connection here. Try the one-time code instead.");
    static inline const QString kTurnOnWifi = QStringLiteral("Turn on Wi-Fi");
    static inline const QString kTurnOnWifiText = QStringLiteral(
        "Bluetooth is on, but this device can't receive over it. Connect to Wi-Fi so the other device can reach you.");
    static inline const QString kTurnOnEither = QStringLiteral("Turn on Wi-Fi or Bluetooth");
    static inline const QString kTurnOnEitherText =
        QStringLiteral("Receiving needs one of them on so the other device can reach you.");
    static inline const QString kTryAgain = QStringLiteral("Try again");
    static inline const QString kNotCompleted = QStringLiteral("The connection could not be completed.");
    static inline const QString kReceiving = QStringLiteral("Receiving\u2026");
    static inline const QString kConfirming = QStringLiteral("Confirming\u2026");
    static inline const QString kConfirmingText =
        QStringLiteral("Keep pointing their camera here \u2014 it is reading the code to confirm the connection.");
    static inline const QString kShowThis = QStringLiteral("Show this to the sender");
    static inline const QString kShowThisText = QStringLiteral(
        "On the device with the secrets, choose Share, then \u201CScan QR\u201D, and point it at this code.");
    static inline const QString kWaiting = QStringLiteral("Waiting for the sender\u2026");
    static inline const QString kClose = QStringLiteral("Close");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static constexpr int kNonceMs = 5000;

    enum class View { CouldNotStart, RadioNeeded, Failed, Receiving, Starting, Code, Bootstrap };

    explicit QrHandshakeReceiveScreen(std::shared_ptr<SharingFlow> flow, QWidget* parent = nullptr);
    ~QrHandshakeReceiveScreen() override;

    View view() const { return m_view; }
    // The text of the QR code shown now; empty when none shows.
    QString qrText() const;
    QrCodeView* qrCode() const { return m_qr; }
    const QString& nonce() const { return m_nonce; }
    QTimer& nonceTimer() { return m_nonceTimer; }
    // What the nonce timer does each time: a fresh nonce while no code was handed out.
    void renewNonce();
    // The page's title and text of the view shown, for tests and the accessible tree.
    QString headline() const;
    QString message() const;

private:
    QCoro::Task<void> start();
    QCoro::Task<void> tryAgain();
    void follow(const SharingState& previous);
    void refresh();
    void leave();

    std::shared_ptr<SharingFlow> m_flow;
    View m_view = View::Starting;
    bool m_couldNotStart = false;
    bool m_radioNeeded = false;
    bool m_bluetoothOn = false;
    std::optional<QrReceiveAddress> m_address;
    QString m_nonce = QStringLiteral("0");
    QTimer m_nonceTimer;
    QStackedWidget* m_views = nullptr;
    QWidget* m_message = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_messageIcon = nullptr;
    QPushButton* m_messageButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_qrHeadline = nullptr;
    QLabel* m_qrText = nullptr;
    QrCodeView* m_qr = nullptr;
    QWidget* m_waiting = nullptr;
};

}  // namespace ostrel
