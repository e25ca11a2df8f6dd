#pragma once

#include <QString>

#include <memory>
#include <set>
#include <string>

#include "application/data/profiles/profile.h"
#include "application/shared/sheet_host.h"

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

class QLabel;
class QVBoxLayout;

namespace ostrel {

class ItemAccessLists;
class ProfilesManager;
class SharedItemsList;

// "Manage access": one switch per profile other than the master's, on while that profile
// can open the item. A change shows its progress on its own row; a failed one clears it
// and says so under the list.
class ItemAccessSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Manage access");
    static inline const QString kNoProfiles =
        QStringLiteral("No other profiles yet. Create a profile to share this with.");
    static inline const QString kChangeFailed = QStringLiteral("Could not change who can open this: ");

    // Takes `lists` as its own.
    ItemAccessSheet(std::shared_ptr<ProfilesManager> manager, ItemAccessLists* lists, QString itemName,
                    std::string nodeId, QWidget* parent = nullptr);

    // The rows' profile names, in order, with whether each switch is on.
    std::vector<std::pair<QString, bool>> rows() const;
    bool inProgress(const std::string& profileId) const { return m_inProgress.contains(profileId); }
    // The text shown instead of the rows, or under them after a failure.
    QString notice() const;
    void toggle(const std::string& profileId, bool on);

private:
    void rebuild();
    QCoro::Task<void> change(std::string profileId, bool on);

    std::shared_ptr<ProfilesManager> m_manager;
    ItemAccessLists* m_lists;
    std::string m_nodeId;
    std::set<std::string> m_inProgress;
    QVBoxLayout* m_body = nullptr;
    QLabel* m_notice = nullptr;
    QString m_failure;
    std::vector<std::pair<QString, bool>> m_rows;
};

// "Items this profile can open", each with "Revoke".
class SharedItemsSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kSubtitle = QStringLiteral("Items this profile can open");
    static inline const QString kRevoke = QStringLiteral("Revoke");
    static inline const QString kNothingShared = QStringLiteral(
        "Nothing is shared with this profile yet. Select items in your vault and choose \"Add to profile\".");

    SharedItemsSheet(std::shared_ptr<ProfilesManager> manager, SharedItemsList* items, Profile profile,
                     QWidget* parent = nullptr);

    // Each row's title and path line ("" when it has none).
    std::vector<std::pair<QString, QString>> rows() const { return m_rows; }
    QString notice() const;
    void revoke(const std::string& nodeId);

private:
    void rebuild();

    std::shared_ptr<ProfilesManager> m_manager;
    SharedItemsList* m_items;
    Profile m_profile;
    QVBoxLayout* m_body = nullptr;
    QLabel* m_notice = nullptr;
    std::vector<std::pair<QString, QString>> m_rows;
};

QCoro::Task<void> showItemAccessSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager,
                                      ItemAccessLists* lists, QString itemName, std::string nodeId);
QCoro::Task<void> showSharedItemsSheet(QWidget* anchor, std::shared_ptr<ProfilesManager> manager,
                                       SharedItemsList* items, Profile profile);

}  // namespace ostrel
