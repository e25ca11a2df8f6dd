#pragma once

#include <QList>

#include <functional>
#include <vector>

#include "application/features/sharing/controller/sharing_state.h"

class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace ostrel {

class ListRow;

// The send sheet's first page: its title with "Refresh", the nearby devices as discovery
// finds them (or "Looking for devices…" while there are none), "Extract as file" and
// "Cancel". Its widgets go into the page's column; what they do is the sheet's.
class ShareDevicePicker {
public:
    static constexpr int kListMaxHeight = 280;

    struct Actions {
        std::function<void(const FoundDevice&)> pick;
        std::function<void()> refresh;
        std::function<void()> extract;
        std::function<void()> cancel;
    };

    ShareDevicePicker(QWidget* owner, QVBoxLayout* column, Actions actions);

    // The device rows in list order.
    QList<ListRow*> deviceRows() const;
    QWidget* lookingView() const { return m_looking; }
    QToolButton* refreshButton() const { return m_refreshButton; }
    QPushButton* extractButton() const { return m_extract; }
    // Lists the devices, unless they are the ones listed already.
    void showPeers(const std::vector<FoundDevice>& peers);

private:
    QWidget* m_owner;
    Actions m_actions;
    std::vector<FoundDevice> m_shownPeers;
    bool m_peersShown = false;
    QToolButton* m_refreshButton = nullptr;
    QWidget* m_looking = nullptr;
    QScrollArea* m_listArea = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_extract = nullptr;
};

}  // namespace ostrel
