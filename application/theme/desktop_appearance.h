#pragma once

#include <QObject>

#include <optional>

namespace ostrel {

// What the desktop asks of the look, where Qt 6.4 cannot tell: a dark colour scheme and
// reduced motion. Read once from the desktop's settings (GNOME through gsettings, KDE
// through kdeglobals, GTK_THEME), and overridable by the program or a test.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    static DesktopAppearance& instance();

    bool prefersDark();
    bool prefersReducedMotion();

    // Forces an answer (or, with nothing, goes back to the desktop's).
    void overrideDark(std::optional<bool> dark);
    void overrideReducedMotion(std::optional<bool> reduced);
    // Reads the desktop's settings again on the next question.
    void refresh();

signals:
    void changed();

private:
    DesktopAppearance() = default;

    std::optional<bool> m_darkOverride;
    std::optional<bool> m_reducedOverride;
    std::optional<bool> m_darkRead;
    std::optional<bool> m_reducedRead;
};

// Whether animations should be left out; false when the desktop says nothing.
struct ReduceMotion {
    static bool prefersReducedMotion() { return DesktopAppearance::instance().prefersReducedMotion(); }
};

}  // namespace ostrel
