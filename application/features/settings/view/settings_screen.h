#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "application/data/profiles/profile.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class Settings;
class SettingsScreenServices;
class SegmentedChoice;
class ToggleSwitch;
template <class T>
class HolderWatch;

// One row of the preferences: a title, a muted second line and a control at its end.
// Tapping the row runs its action, if it has one.
class PreferenceRow : public QAbstractButton {
    Q_OBJECT

public:
    PreferenceRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    void setSubtitle(const QString& text);
    // The control at the end of the row (a switch, a chevron, a drop-down ...), taken as
    // the row's own.
    void setTrailing(QWidget* widget);
    void setLeading(QWidget* widget);
    // Draws the title in the danger colour.
    void setDanger(bool danger);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QHBoxLayout* m_line = nullptr;
    bool m_hovered = false;
};

// "Preferences": every preference of the application and the way to the screens that
// manage profiles, unlock methods, archived items, this device and the look of the app.
// It stores nothing itself: each control calls one setter of the settings holder and
// shows what that publishes. Some rows appear only in a master session.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Preferences");
    // Group titles, as stored (shown in upper case).
    static inline const QString kProfiles = QStringLiteral("Profiles");
    static inline const QString kUnlocking = QStringLiteral("Unlocking");
    static inline const QString kArchive = QStringLiteral("Archive");
    static inline const QString kThisDevice = QStringLiteral("This device");
    static inline const QString kLocking = QStringLiteral("Locking");
    static inline const QString kAppearance = QStringLiteral("Appearance");
    static inline const QString kPrivacy = QStringLiteral("Privacy");
    static inline const QString kDanger = QStringLiteral("Danger");

    static inline const QString kAccess = QStringLiteral("Access");
    static inline const QString kAccessMaster =
        QStringLiteral("Passwords, PINs, patterns, biometrics and delete-all codes, for every profile.");
    static inline const QString kAccessProfile =
        QStringLiteral("Your passwords, PINs, patterns, biometric and delete-all codes.");
    static inline const QString kArchived = QStringLiteral("Archived items");
    static inline const QString kArchivedNote =
        QStringLiteral("Deleted secrets are kept here until you remove them for good.");
    static inline const QString kDiscoverable = QStringLiteral("Discoverable for sharing");
    static inline const QString kDiscoverableNote = QStringLiteral(
        "Let your other devices find this one while it is unlocked. Nothing is shared without your confirmation.");
    static inline const QString kRemovalPassword = QStringLiteral("Removal password");
    static inline const QString kRemovalSet = QStringLiteral("Required before a device can be removed.");
    static inline const QString kRemovalNotSet = QStringLiteral("Not set — recommended.");
    static inline const QString kRemovalUnavailable = QStringLiteral("Unavailable.");
    static inline const QString kLoadingText = QStringLiteral("…");
    static inline const QString kAutoLock = QStringLiteral("Lock after inactivity");
    static inline const QString kLockOnLeaving = QStringLiteral("Lock when I leave the app");
    static inline const QString kLockOnLeavingNote = QStringLiteral("Locks the moment Ostrel goes to the background.");
    static inline const QString kTheme = QStringLiteral("Light / dark");
    static inline const QString kFollowSystem = QStringLiteral("Follow the system");
    static inline const QString kLight = QStringLiteral("Light");
    static inline const QString kDark = QStringLiteral("Dark");
    static inline const QString kColour = QStringLiteral("Colour & background");
    static inline const QString kColourNote =
        QStringLiteral("Accent, app-icon background and wallpaper — just for this device.");
    static inline const QString kMasked = QStringLiteral("Masked by default");
    static inline const QString kMaskedNote = QStringLiteral(
        "Hide passwords and other sensitive values behind dots until you tap the eye. Revealing is temporary — "
        "everything re-masks when Ostrel is locked or restarted.");
    static inline const QString kSplash = QStringLiteral("Opening animation");
    static inline const QString kSplashNote = QStringLiteral("Show the Ostrel animation on launch.");
    static inline const QString kHaptics = QStringLiteral("Haptics");
    static inline const QString kHapticsNote = QStringLiteral("A small tick when you tap.");
    static inline const QString kProfileTags = QStringLiteral("Profile tags");
    static inline const QString kProfileTagsNote =
        QStringLiteral("Show, on each item, the profiles it is shared with.");
    static inline const QString kObscure = QStringLiteral("Obscure metadata");
    static inline const QString kObscureNote = QStringLiteral(
        "Pad the database with decoy access records, so a stolen copy shows a false picture of how much you keep "
        "and what is shared.");
    static inline const QString kObscureQuestion = QStringLiteral("Obscure metadata?");
    static inline const QString kObscureText = QStringLiteral(
        "This adds permanent decoy access records that pad out the graph an attacker could read from a stolen "
        "database file. It does not change anything you see, and cannot be removed afterwards. Run it again any "
        "time to add more.");
    static inline const QString kObscureAction = QStringLiteral("Add decoy records");
    static inline const QString kFactoryReset = QStringLiteral("Factory reset this device");
    static inline const QString kFactoryResetNote =
        QStringLiteral("Erase everything on this device and start over. This cannot be undone.");
    static inline const QString kAddProfile = QStringLiteral("Add a profile");
    static inline const QString kAddProfileNote = QStringLiteral("A separate password with its own folders");
    static inline const QString kMasterProfile = QStringLiteral("Master profile");
    static inline const QString kProfile = QStringLiteral("Profile");
    static inline const QString kProfileActions = QStringLiteral("Profile actions");
    static inline const QString kEditProfile = QStringLiteral("Edit name, icon & colour");
    static inline const QString kSharedItems = QStringLiteral("Shared items");
    static inline const QString kRemove = QStringLiteral("Remove");
    static inline const QString kRemoveText = QStringLiteral(
        "Its password will stop working and its access is re-keyed. Folders it shared with other profiles stay with "
        "them.");

    struct Inputs {
        // Both taken as the screen's own.
        HolderWatch<Settings>* settings = nullptr;
        SettingsScreenServices* services = nullptr;
    };

    explicit SettingsScreen(Inputs inputs, QWidget* parent = nullptr);

    // The group titles shown, in order, and the row titles of one group.
    QStringList groups() const;
    QStringList rows(const QString& group) const;
    PreferenceRow* row(const QString& title) const;
    // The actions a profile's menu offers, in order.
    QStringList profileActions(const QString& profileName) const;
    void runProfileAction(const QString& profileName, const QString& action);
    QComboBox* autoLockChoice() const { return m_autoLock; }
    SegmentedChoice* themeChoice() const { return m_theme; }

    // "Added <n> decoy access records."
    static QString chaffAdded(std::size_t count);

private:
    void rebuild();
    void refresh();
    std::shared_ptr<Settings> settings() const;
    QWidget* group(const QString& title, const std::vector<QWidget*>& rows);
    PreferenceRow* switchRow(const QString& title, const QString& note, std::function<bool(const struct AppSettings&)> read,
                             std::function<void(bool)> write);
    PreferenceRow* chevronRow(char32_t icon, const QString& title, const QString& note, std::function<void()> action);
    std::vector<QWidget*> profileRows();
    void removeProfile(const Profile& profile);
    void obscureMetadata();
    void renameDevice();
    void factoryReset();

    Inputs m_inputs;
    QVBoxLayout* m_column = nullptr;
    bool m_master = false;
    QComboBox* m_autoLock = nullptr;
    SegmentedChoice* m_theme = nullptr;
    PreferenceRow* m_autoLockRow = nullptr;
    PreferenceRow* m_themeRow = nullptr;
    PreferenceRow* m_deviceRow = nullptr;
    PreferenceRow* m_removalRow = nullptr;
    QWidget* m_profiles = nullptr;
    std::vector<std::pair<ToggleSwitch*, std::function<bool(const struct AppSettings&)>>> m_switches;
    std::vector<std::pair<QString, std::vector<QWidget*>>> m_groups;
    std::vector<std::pair<Profile, QMenu*>> m_profileMenus;
};

}  // namespace ostrel
