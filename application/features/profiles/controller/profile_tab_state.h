#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace ostrel {

// Which tab of the vault screen is shown: a profile's id, or none for "My vault". Lives
// for the process, so the choice survives leaving and re-entering the screen.
class ActiveProfileTab : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<std::string>& state() const { return m_state; }
    void set(std::optional<std::string> profileId);

signals:
    void changed();

private:
    std::optional<std::string> m_state;
};

// A tree row being dragged, announced to the whole vault screen: the tabs and the trees
// of other tabs read where it came from to tell a drop from another tree.
class TabDragNotifier : public QObject {
    Q_OBJECT

public:
    struct Drag {
        // The profile whose tree the drag started in; none for "My vault".
        std::optional<std::string> source;
        bool operator==(const Drag&) const = default;
    };

    using QObject::QObject;

    // None while nothing is dragged.
    const std::optional<Drag>& state() const { return m_state; }
    void begin(std::optional<std::string> source);
    void end();

signals:
    void changed();

private:
    std::optional<Drag> m_state;
};

}  // namespace ostrel
