#pragma once

#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "application/shared/sheet_host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ostrel {

class SharingFlow;

namespace share_parts {
class DigitsPanel;
class FailedView;
}  // namespace share_parts

// The sheet a device shows when another wants to send it items: the request with
// "Accept" and "Decline", then this device's code, the transfer, and a failure. It closes
// itself the first time the share reaches review (the review sheet takes over), or ends
// (declined, done).
//
// A sender that vanishes must not leave it open for ever: every view has a way out
// ("Decline" or "Close"; Esc does the same), and when the share stands still for
// `quietTimeout` before review the sheet gives up on the sender. Leaving ends the
// request or the session, so the next share can come in.
class IncomingShareSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kRequestTitle = QStringLiteral("A device wants to send you data");
    static inline const QString kRequestText =
        QStringLiteral("Only accept if you started this on your other device. You will compare a code next.");
    static inline const QString kDecline = QStringLiteral("Decline");
    static inline const QString kAccept = QStringLiteral("Accept");
    static inline const QString kCodeTitle = QStringLiteral("Your code");
    static inline const QString kCodeText = QStringLiteral(
        "Show this to the sending device. They confirm it matches \u2014 you do not need to do anything here.");
    static inline const QString kWaiting = QStringLiteral("Waiting for the other device\u2026");
    static inline const QString kReceiving = QStringLiteral("Receiving\u2026");
    static inline const QString kConnecting = QStringLiteral("Connecting\u2026");
    static inline const QString kSenderGone = QStringLiteral("The other device stopped answering.");
    static constexpr std::chrono::milliseconds kQuietTimeout{60'000};
    // One height for all its views.
    static constexpr int kHeight = 420;

    enum class View { Request, Code, Receiving, Failed, Connecting };

    IncomingShareSheet(std::shared_ptr<SharingFlow> flow, std::chrono::milliseconds quietTimeout = kQuietTimeout,
                       QWidget* parent = nullptr);
    ~IncomingShareSheet() override;

    QSize sizeHint() const override { return QSize(Sheet::sizeHint().width(), kHeight); }
    int heightForWidth(int) const override { return kHeight; }

    View view() const { return m_view; }
    share_parts::DigitsPanel* digits() const { return m_digits; }
    QString peerLine() const;
    QProgressBar* progress() const { return m_progress; }
    share_parts::FailedView* failedView() const { return m_failed; }
    // The way out of the views that have no other: connecting, code and receiving.
    QPushButton* closeButton() const { return m_close; }
    // Runs while the sheet waits on the sender; every change of the share starts it again.
    const QTimer& quietTimer() const { return m_quiet; }

private:
    void refresh(const SharingState& previous);
    void showState();
    void leave();
    void pressMain();

    std::shared_ptr<SharingFlow> m_flow;
    View m_view = View::Request;
    bool m_accepted = false;
    bool m_closing = false;
    bool m_left = false;
    QTimer m_quiet;
    QStackedWidget* m_body = nullptr;
    QPushButton* m_accept = nullptr;
    share_parts::DigitsPanel* m_digits = nullptr;
    QLabel* m_peer = nullptr;
    QProgressBar* m_progress = nullptr;
    share_parts::FailedView* m_failed = nullptr;
    QPushButton* m_close = nullptr;
};

// Opens the incoming sheet over `anchor`'s window; completes when it closes.
QCoro::Task<void> showIncomingShareSheet(QWidget* anchor, std::shared_ptr<SharingFlow> flow);

}  // namespace ostrel
