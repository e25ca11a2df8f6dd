#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/core/holder_watch.h"
#include "application/data/profiles/profile.h"

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace ostrel {

class ActiveProfileTab;
class DropQuestions;
class Timer;
class ProfileDrops;
class ProfilesManager;
class Settings;
class ProfileTabsBar;
class TabDragNotifier;
class Timers;

// One tab of the strip: "My vault" (no profile id) or a profile. Tapping makes it the
// active tab; a tree row dragged over it for 400 ms makes it active too, and a row
// dropped on it goes to its profile. It never takes a row dragged out of its own tree.
class ProfileTab : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFlipMs = 400;

    ProfileTab(ProfileTabsBar& bar, std::optional<std::string> profileId, QString label, char32_t icon,
               std::optional<QColor> color);
    ~ProfileTab() override;

    const std::optional<std::string>& profileId() const { return m_profileId; }
    bool isSelected() const;
    // A drag is under way and came from another tree.
    bool accepts() const;
    bool isHovering() const { return m_hovering; }
    bool flipPending() const;
    // Wide enough for its label, between 76 and 140 pixels.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void hoverOver();
    void cancelFlip();

    ProfileTabsBar& m_bar;
    std::optional<std::string> m_profileId;
    QString m_label;
    char32_t m_icon;
    std::optional<QColor> m_color;
    std::unique_ptr<Timer> m_flip;
    bool m_hovering = false;
};

// The strip along the bottom of the master's vault screen: "My vault", one tab per
// profile, and the profiles menu (add, edit and delete the active profile).
class ProfileTabsBar : public QWidget {
    Q_OBJECT

public:
    static inline const QString kMyVault = QStringLiteral("My vault");
    static inline const QString kProfiles = QStringLiteral("Profiles");
    static inline const QString kAddProfile = QStringLiteral("Add profile");
    static inline const QString kDeleteText = QStringLiteral(
        "This removes the profile and its sign-in. The secrets it could open stay in your vault — only its access "
        "is revoked.");
    static inline const QString kDelete = QStringLiteral("Delete");
    static inline const QString kCouldNotDelete = QStringLiteral("Could not delete the profile.");

    struct Inputs {
        // Taken as the bar's own.
        HolderWatch<ActiveProfileTab>* active = nullptr;
        HolderWatch<TabDragNotifier>* drag = nullptr;
        std::shared_ptr<ProfileDrops> drops;
        std::shared_ptr<ProfilesManager> manager;
        std::shared_ptr<Timers> timers;
        // Keeps the profile sheets' recent colours.
        std::shared_ptr<Settings> settings;
        // How a drop asks and tells, for the screen the bar is on.
        std::function<std::shared_ptr<DropQuestions>()> questions;
    };

    explicit ProfileTabsBar(Inputs inputs, QWidget* parent = nullptr);
    ~ProfileTabsBar() override;

    // The profiles shown as tabs after "My vault", in order.
    void setProfiles(std::vector<Profile> profiles);
    const std::vector<ProfileTab*>& tabs() const { return m_tabs; }
    ProfileTab* tabOf(const std::optional<std::string>& profileId) const;
    // The profile of the active tab when it is listed; none otherwise ("My vault" included).
    std::optional<Profile> activeProfile() const;
    QToolButton* menuButton() const { return m_menuButton; }
    QMenu* menu() const { return m_menu; }

    // What the menu's entries do.
    void addProfile();
    void editProfile();
    void deleteProfile();

    const std::optional<std::string>& activeId() const;
    void setActive(std::optional<std::string> profileId);
    const TabDragNotifier& drag() const;
    Timers& timers() const { return *m_inputs.timers; }
    void dropOn(ProfileTab& tab, const std::string& nodeId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshMenu();

    Inputs m_inputs;
    std::vector<Profile> m_profiles;
    std::vector<ProfileTab*> m_tabs;
    QHBoxLayout* m_row = nullptr;
    QToolButton* m_menuButton = nullptr;
    QMenu* m_menu = nullptr;
};

// The drop questions of a screen: a sheet for "into my vault", a dialog for "into
// another profile", and the screen's own message area.
std::shared_ptr<DropQuestions> screenDropQuestions(QWidget* screen, std::function<void(const QString&)> tell);

}  // namespace ostrel
