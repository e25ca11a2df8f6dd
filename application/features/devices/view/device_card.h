#pragma once

#include <optional>
#include <string>

#include <QFrame>
#include <QString>

#include "application/data/sync/media_sync_progress.h"
#include "application/data/sync/sync_link_status.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace ostrel {

// What one linked device's card shows; two equal values show the same card.
struct DeviceCardLook {
    QString name;
    std::string fingerprint;
    std::optional<PeerLinkStatus> link;
    // Set only while this device's files are moving.
    std::optional<MediaSyncProgress> transfer;
    QString subtitle;
    // One more short line under the subtitle (a warning about the device); none hides it.
    std::optional<QString> note;
    bool removing = false;
    bool connecting = false;

    bool operator==(const DeviceCardLook&) const = default;
};

// One linked device: an expandable tile whose widgets are made once and then updated in
// place. Link reports and transfer ticks arrive several times a second; a card made anew
// for each would collapse under the user's eyes and delete the button under the pointer
// or the keyboard focus.
class DeviceCard final : public QFrame {
    Q_OBJECT
public:
    explicit DeviceCard(const DeviceCardLook& look, QWidget* parent = nullptr);

    // Shows `look`; widgets whose part did not change are left alone.
    void show(const DeviceCardLook& look);
    const DeviceCardLook& look() const { return m_look; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

signals:
    // Connect or Sync now.
    void connectRequested();
    void removeRequested();

private:
    DeviceCardLook m_look;
    bool m_shown = false;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_note = nullptr;
    QToolButton* m_expand = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_fingerprint = nullptr;
    QWidget* m_transfer = nullptr;
    QLabel* m_transferHead = nullptr;
    QProgressBar* m_transferBar = nullptr;
    QLabel* m_transferSize = nullptr;
    QWidget* m_syncing = nullptr;
    QLabel* m_inSync = nullptr;
    QPushButton* m_action = nullptr;
    QPushButton* m_remove = nullptr;
    QWidget* m_looking = nullptr;
    QLabel* m_hint = nullptr;
};

}  // namespace ostrel
