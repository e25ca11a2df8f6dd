#pragma once

#include <QPointer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace ostrel {

class Clock;
class SyncIndicator;

// The app bar's sync control. Hidden while the vault has never had a peer (not connected,
// never synced, nothing paired); a disabled spinner while a run is under way; otherwise a
// sync icon whose tooltip says when the last sync was. Pressing it syncs once some way to
// the other devices is on, and otherwise asks the user to turn one on.
class SyncButton : public QToolButton {
    Q_OBJECT

public:
    static inline const QString kSyncing = QStringLiteral("Syncing\u2026");
    static inline const QString kTapToSync = QStringLiteral("Tap to sync now");
    static inline const QString kFindTitle = QStringLiteral("Find your devices");
    static inline const QString kFindText = QStringLiteral(
        "To reach your other devices, turn on Wi-Fi or Bluetooth \u2014 in your device settings, or Bluetooth from "
        "here.");
    static inline const QString kNotNow = QStringLiteral("Not now");
    static inline const QString kNoWay =
        QStringLiteral("No way to connect. Turn on Wi-Fi or Bluetooth to reach your devices.");

    // `snack` shows a short message on the screen the button is in.
    SyncButton(std::shared_ptr<SyncIndicator> sync, std::shared_ptr<const Clock> clock,
               std::function<void(const QString&)> snack, QWidget* parent = nullptr);
    ~SyncButton() override;

    // Follows the indicator now (also done on every change it reports).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void press();

    std::shared_ptr<SyncIndicator> m_sync;
    std::shared_ptr<const Clock> m_clock;
    std::function<void(const QString&)> m_snack;
    int m_spin = 0;
};

}  // namespace ostrel
