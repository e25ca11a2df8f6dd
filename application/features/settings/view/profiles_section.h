#pragma once

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

#include "application/data/profiles/profile.h"
#include "application/features/settings/view/preference_section.h"

class QMenu;

namespace ostrel {

// "Profiles": a row for each profile the session can see, with its menu (edit; for the
// master, also shared items and removal of another profile), and for the master a way to
// add one. The rows follow the profiles the services report.
class ProfilesSection : public PreferenceSection {
    Q_OBJECT

public:
    static inline const QString kProfiles = QStringLiteral("Profiles");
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

    ProfilesSection(PreferenceContext context, QWidget* parent);

    void refresh(const AppSettings& values) override;
    // The actions a profile's menu offers, in order.
    QStringList profileActions(const QString& profileName) const;
    void runProfileAction(const QString& profileName, const QString& action);

private:
    std::vector<QWidget*> profileRows();
    void removeProfile(const Profile& profile);

    QWidget* m_rows = nullptr;
    std::vector<std::pair<Profile, QMenu*>> m_menus;
};

}  // namespace ostrel
