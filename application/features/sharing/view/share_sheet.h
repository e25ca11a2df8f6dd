#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "application/shared/sheet_host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QShortcut;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class ListRow;
class SharingFlow;

namespace share_parts {
class DigitsPanel;
class FailedView;
}  // namespace share_parts

// The send sheet: picks a nearby device for the items, then follows the share through
// the code check, sending, and its end. Opening it looks for devices; closing it, however
// it closes, stops the discovery and any session it started.
//
// While one connection is being made, or runs, further taps on devices are ignored: a
// second session would leave the first one's channel and key behind.
//
// Keys: Esc closes; Enter presses the page's main button ("They match", "Done", "Close");
// in the device list Enter picks the current device.
class ShareSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Share with a nearby device");
    static inline const QString kRefresh = QStringLiteral("Refresh");
    static inline const QString kLooking = QStringLiteral("Looking for devices\u2026");
    static inline const QString kWifi = QStringLiteral("Wi-Fi");
    static inline const QString kBluetooth = QStringLiteral("Bluetooth");
    static inline const QString kExtract = QStringLiteral("Extract as file");
    // A nearby device gets the items' fields, never their files: only a share file
    // carries those.
    static inline const QString kNoAttachments = QStringLiteral(
        "Attachments (photos, files, voice notes) are not sent to nearby devices. Use \u201cExtract as file\u201d "
        "to include them.");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kCheckTitle = QStringLiteral("Check the code");
    static inline const QString kCheckText = QStringLiteral(
        "Both devices should show the same six digits. If they differ, someone is intercepting the connection \u2014 "
        "stop.");
    static inline const QString kDiffer = QStringLiteral("They differ");
    static inline const QString kMatch = QStringLiteral("They match");
    static inline const QString kSending = QStringLiteral("Sending\u2026");
    static inline const QString kSent = QStringLiteral("Sent");
    static inline const QString kDone = QStringLiteral("Done");
    static constexpr int kListMaxHeight = 280;
    // Tall enough for the longest of its views (the list of devices at its tallest), so
    // it keeps one height as the share moves on.
    static constexpr int kHeight = 580;

    enum class View { Picker, Verify, Sending, Sent, Failed };

    ShareSheet(std::shared_ptr<SharingFlow> flow, std::vector<std::string> nodeIds, QWidget* parent = nullptr);
    ~ShareSheet() override;

    View view() const { return m_view; }
    // The device rows in list order.
    QList<ListRow*> deviceRows() const;
    QWidget* lookingView() const { return m_looking; }
    QToolButton* refreshButton() const { return m_refreshButton; }
    QPushButton* extractButton() const { return m_extract; }
    share_parts::DigitsPanel* digits() const { return m_digits; }
    QString peerLine() const;
    QProgressBar* progress() const { return m_progress; }
    // Under "Sent": what could not be sent, when something could not; else hidden.
    QLabel* sentNote() const { return m_sentNote; }
    share_parts::FailedView* failedView() const { return m_failed; }
    // Whether a connection it started is still being made or run.
    bool connecting() const { return m_connectRunning; }

    QSize sizeHint() const override { return QSize(Sheet::sizeHint().width(), kHeight); }
    int heightForWidth(int) const override { return kHeight; }

    // Picks a device, as a tap on its row does.
    void pick(const FoundDevice& device);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showPeers(const std::vector<FoundDevice>& peers);
    void pressMain();
    QCoro::Task<void> extract();
    QCoro::Task<void> runConnect(FoundDevice device);
    void stopOnce();

    std::shared_ptr<SharingFlow> m_flow;
    std::vector<std::string> m_nodeIds;
    View m_view = View::Picker;
    bool m_shownOnce = false;
    bool m_connectRunning = false;
    bool m_stopped = false;
    std::vector<FoundDevice> m_shownPeers;
    bool m_peersShown = false;
    QStackedWidget* m_body = nullptr;
    QToolButton* m_refreshButton = nullptr;
    QWidget* m_looking = nullptr;
    QScrollArea* m_listArea = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_extract = nullptr;
    share_parts::DigitsPanel* m_digits = nullptr;
    QLabel* m_peer = nullptr;
    QPushButton* m_match = nullptr;
    QPushButton* m_doneButton = nullptr;
    QLabel* m_sentNote = nullptr;
    QProgressBar* m_progress = nullptr;
    share_parts::FailedView* m_failed = nullptr;
};

// Opens the send sheet for the items over `anchor`'s window; completes when it closes.
QCoro::Task<void> showShareSheet(QWidget* anchor, std::shared_ptr<SharingFlow> flow,
                                 std::vector<std::string> nodeIds);

}  // namespace ostrel
