#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/sharing/controller/sharing_state.h"
#include "application/features/sharing/view/nearby_send_texts.h"
#include "application/features/sharing/view/share_device_picker.h"
#include "application/shared/sheet_host.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace ostrel {

namespace share_parts {
class DigitsPanel;
class FailedView;
}  // namespace share_parts

class SharingFlow;

// The send sheet: picks a nearby device for the items (its ShareDevicePicker), then
// follows the share through the code check, sending, and its end. Opening it looks for devices; closing it, however
// it closes, stops the discovery and any session it started.
//
// While one connection is being made, or runs, further taps on devices are ignored: a
// second session would leave the first one's channel and key behind.
//
// Keys: Esc closes; Enter presses the page's main button ("They match", "Done", "Close");
// in the device list Enter picks the current device.
class ShareSheet : public Sheet, public NearbySendTexts {
    Q_OBJECT

public:
    // Tall enough for the longest of its views (the list of devices at its tallest), so
    // it keeps one height as the share moves on.
    static constexpr int kHeight = 580;

    enum class View { Picker, Verify, Sending, Sent, Failed };

    ShareSheet(std::shared_ptr<SharingFlow> flow, std::vector<std::string> nodeIds, QWidget* parent = nullptr);
    ~ShareSheet() override;

    View view() const { return m_view; }
    ShareDevicePicker& picker() const { return *m_picker; }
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
    QStackedWidget* m_body = nullptr;
    std::unique_ptr<ShareDevicePicker> m_picker;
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
