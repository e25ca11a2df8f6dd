#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <vector>

class QComboBox;
class QVBoxLayout;

namespace ostrel {

class AppearanceSection;
class LockingSection;
class PreferenceRow;
class PreferenceSection;
class ProfilesSection;
class SegmentedChoice;
class Settings;
class SettingsScreenServices;
template <class T>
class HolderWatch;

// "Preferences": every preference of the application and the way to the screens that
// manage profiles, unlock methods, archived items, this device and the look of the app.
// It stores nothing itself: each control calls one setter of the settings holder and
// shows what that publishes. Some rows appear only in a master session.
//
// The page is a stack of sections, one per group of rows; each section makes and runs its
// own rows. The page rebuilds them when a master session begins or ends, and otherwise
// has them show what changed.
class SettingsScreen : public QWidget {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Preferences");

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
    QComboBox* autoLockChoice() const;
    SegmentedChoice* themeChoice() const;

private:
    void rebuild();
    void refresh();
    void restoreTabOrder();

    Inputs m_inputs;
    QVBoxLayout* m_column = nullptr;
    bool m_master = false;
    std::vector<PreferenceSection*> m_sections;
    ProfilesSection* m_profiles = nullptr;
    LockingSection* m_locking = nullptr;
    AppearanceSection* m_appearance = nullptr;
};

}  // namespace ostrel
