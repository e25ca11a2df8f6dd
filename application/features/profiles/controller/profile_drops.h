#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/profiles/controller/profiles_services.h"

namespace ostrel {

class TabDragNotifier;

// The answer to "copy or move?".
enum class Transfer { copy, move };

// How a drop asks the person and tells the outcome: the screen that took the drop.
class DropQuestions {
public:
    virtual ~DropQuestions() = default;
    // Whether the screen that took the drop is still shown.
    virtual bool stillShown() = 0;
    // From a profile into "My vault": move or copy (linked); none when dismissed.
    virtual QCoro::Task<std::optional<Transfer>> askIntoOwnVault() = 0;
    // From one profile into another, named; none when cancelled.
    virtual QCoro::Task<std::optional<Transfer>> askIntoProfile(QString targetName) = 0;
    // A short message in the screen's message area.
    virtual void tell(const QString& message) = 0;
};

// What a tree row dropped on a profile tab, or into another tab's tree, does: shares it
// into a profile, or copies or moves it between profiles and "My vault". Only a master
// session changes anything; every drop first ends the drag, so a question shown after
// it never leaves the tabs waiting for one. A failing repository call ends the drop
// with no message and no refresh, and reaches the caller.
class ProfileDrops {
public:
    static inline const QString kSharedIntoProfile = QStringLiteral("Shared into the profile.");
    static inline const QString kCopiedToVault = QStringLiteral("Copied to your vault.");
    static inline const QString kMovedToVault = QStringLiteral("Moved to your vault.");
    static inline const QString kCopiedTo = QStringLiteral("Copied to ");
    static inline const QString kMovedTo = QStringLiteral("Moved to ");
    static inline const QString kTheProfile = QStringLiteral("the profile");

    ProfileDrops(std::shared_ptr<ProfilesServices> services, std::shared_ptr<TabDragNotifier> drag);

    // The row of nodeId dragged out of source's tree onto target's tab or tree (none is
    // "My vault"); folderId is the folder of target's tree it was dropped into, if any.
    QCoro::Task<void> handleTabDrop(std::shared_ptr<DropQuestions> ui, std::string nodeId,
                                    std::optional<std::string> source, std::optional<std::string> target,
                                    std::string folderId = {});
    // A row from "My vault" dropped into profileId's tree, into folderId ("" for none).
    QCoro::Task<void> handleFolderShare(std::shared_ptr<DropQuestions> ui, std::string folderId, std::string nodeId,
                                        std::string profileId);

private:
    QCoro::Task<void> intoProfile(std::shared_ptr<DropQuestions> ui, std::string nodeId, std::string target);
    QCoro::Task<void> intoOwnVault(std::shared_ptr<DropQuestions> ui, std::string nodeId, std::string source);
    QCoro::Task<void> betweenProfiles(std::shared_ptr<DropQuestions> ui, std::string nodeId, std::string source,
                                      std::string target, std::string folderId);
    // After a drop changed grants: the chips beside the own rows, and the own tree,
    // whose cached keys a re-key or a new placement has made stale.
    QCoro::Task<void> settleOwnTree();

    std::shared_ptr<ProfilesServices> m_services;
    std::shared_ptr<TabDragNotifier> m_drag;
};

}  // namespace ostrel
