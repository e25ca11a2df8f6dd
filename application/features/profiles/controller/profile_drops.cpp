/*
 * Carries out drops of tree rows on profiles and "My vault". Each path obtains the repository
 * asynchronously, reads the session again after its last wait, changes the grants, refreshes the
 * affected views, and reloads the own tree before reporting the outcome. Transfers out of a
 * profile first ask whether to copy or move.
 */
#include "application/features/profiles/controller/profile_drops.h"

#include "application/features/profiles/controller/profile_tab_state.h"
#include "application/features/profiles/controller/profiles_repository.h"

namespace ostrel {

namespace {

using What = ProfileRefresh::What;

// A missing session counts as not master, so callers need no null check of their own.
bool isMasterSession(const std::shared_ptr<const crypto::VaultSession>& session) {
    return session && session->payload().isMaster;
}

}  // namespace

ProfileDrops::ProfileDrops(std::shared_ptr<ProfilesServices> services, std::shared_ptr<TabDragNotifier> drag)
    : m_services(std::move(services)), m_drag(std::move(drag)) {}

// No value stands for "My vault". From none to "p1" shares into p1, from "p1" to none goes to the
// own vault, and from "p1" to "p2" passes between profiles. Equal ends, including none to none,
// change nothing. folderId is used only between two profiles.
QCoro::Task<void> ProfileDrops::handleTabDrop(std::shared_ptr<DropQuestions> ui, std::string nodeId,
                                              std::optional<std::string> source, std::optional<std::string> target,
                                              std::string folderId) {
    m_drag->end();
    if (source == target) co_return;
    if (!isMasterSession(m_services->session())) co_return;
    if (!source) {
        // Since the two ends differ here, a missing source means that target has a value.
        QCoro::Task<void> sharing = intoProfile(std::move(ui), std::move(nodeId), std::move(*target));
        co_await std::move(sharing);
    } else if (!target) {
        QCoro::Task<void> taking = intoOwnVault(std::move(ui), std::move(nodeId), std::move(*source));
        co_await std::move(taking);
    } else {
        QCoro::Task<void> passing = betweenProfiles(std::move(ui), std::move(nodeId), std::move(*source),
                                                    std::move(*target), std::move(folderId));
        co_await std::move(passing);
    }
}

QCoro::Task<void> ProfileDrops::intoProfile(std::shared_ptr<DropQuestions> ui, std::string nodeId,
                                            std::string target) {
    // The local handle keeps the services alive across the awaits. The ProfileDrops object must
    // still outlive the call, as settleOwnTree() is called on it afterwards.
    std::shared_ptr<ProfilesServices> services = m_services;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    // Read after the await, because the session may have ended while the repository was being
    // opened.
    const auto session = services->session();
    if (!session) co_return;
    repository->shareNodes({nodeId}, *session, target);
    services->refresh({What::masterProfileView, target});
    services->refresh({What::sharedItems, target});
    services->refresh({What::nodeAccess, nodeId});
    QCoro::Task<void> settling = settleOwnTree();
    co_await std::move(settling);
    ui->tell(kSharedIntoProfile);
}

QCoro::Task<void> ProfileDrops::intoOwnVault(std::shared_ptr<DropQuestions> ui, std::string nodeId,
                                             std::string source) {
    std::shared_ptr<ProfilesServices> services = m_services;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    // Opening the repository can take time, so the screen is checked before a question is put over
    // it.
    if (!ui->stillShown()) co_return;
    QCoro::Task<std::optional<Transfer>> asking = ui->askIntoOwnVault();
    const std::optional<Transfer> answer = co_await std::move(asking);
    if (!answer) co_return;
    const auto session = services->session();
    // The question can stay open for long, so the master check from handleTabDrop() is repeated on
    // the current session.
    if (!isMasterSession(session)) co_return;
    repository->reparent(*session, services->ownHomeRootId(), nodeId);
    // Revoking comes last: if reparent() throws, the source profile keeps its access. A copy skips
    // this step and leaves the grant in place.
    if (*answer == Transfer::move) repository->revokeNodeFromProfile(nodeId, *session, source);
    services->refresh({What::masterProfileView, source});
    services->refresh({What::nodeAccess, nodeId});
    QCoro::Task<void> settling = settleOwnTree();
    co_await std::move(settling);
    ui->tell(*answer == Transfer::copy ? kCopiedToVault : kMovedToVault);
}

QCoro::Task<void> ProfileDrops::betweenProfiles(std::shared_ptr<DropQuestions> ui, std::string nodeId,
                                                std::string source, std::string target, std::string folderId) {
    std::shared_ptr<ProfilesServices> services = m_services;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    if (!ui->stillShown()) co_return;
    // Stays in use when the target is not among the visible profiles. The name found before the
    // question also serves the closing message.
    QString name = kTheProfile;
    for (const Profile& profile : services->visibleProfilesNow()) {
        if (profile.id == target) {
            name = QString::fromStdString(profile.name);
            break;
        }
    }
    QCoro::Task<std::optional<Transfer>> asking = ui->askIntoProfile(name);
    const std::optional<Transfer> answer = co_await std::move(asking);
    if (!answer) co_return;
    const auto session = services->session();
    if (!isMasterSession(session)) co_return;
    // An empty folderId means the row was not dropped into a particular folder, so the node is
    // shared with the profile as a whole.
    if (!folderId.empty()) {
        repository->shareIntoFolder(nodeId, folderId, *session, target);
    } else {
        repository->shareNodes({nodeId}, *session, target);
    }
    // Only after the target has its share does a move take the source's away, so a failing share
    // leaves the source as it was.
    if (*answer == Transfer::move) repository->revokeNodeFromProfile(nodeId, *session, source);
    services->refresh({What::masterProfileView, target});
    services->refresh({What::masterProfileView, source});
    services->refresh({What::sharedItems, target});
    services->refresh({What::sharedItems, source});
    services->refresh({What::nodeAccess, nodeId});
    QCoro::Task<void> settling = settleOwnTree();
    co_await std::move(settling);
    // For a copy to a profile named Work this reads "Copied to Work."
    ui->tell((*answer == Transfer::copy ? kCopiedTo : kMovedTo) + name + QStringLiteral("."));
}

QCoro::Task<void> ProfileDrops::handleFolderShare(std::shared_ptr<DropQuestions> ui, std::string folderId,
                                                  std::string nodeId, std::string profileId) {
    // The source has to be read before end() finishes the drag that holds it.
    std::optional<std::string> source;
    if (m_drag->state()) source = m_drag->state()->source;
    m_drag->end();
    std::shared_ptr<ProfilesServices> services = m_services;
    // A source means the row came from a profile's tree; this path only takes rows from "My
    // vault".
    if (source || !isMasterSession(services->session())) co_return;
    QCoro::Task<std::shared_ptr<ProfilesRepository>> getting = services->repository();
    std::shared_ptr<ProfilesRepository> repository = co_await std::move(getting);
    const auto session = services->session();
    if (!session) co_return;
    repository->shareIntoFolder(nodeId, folderId, *session, profileId);
    services->refresh({What::masterProfileView, profileId});
    services->refresh({What::nodeAccess, nodeId});
    QCoro::Task<void> settling = settleOwnTree();
    co_await std::move(settling);
    if (ui->stillShown()) ui->tell(kSharedIntoProfile);
}

// Callers await this before they call tell(), so the message comes after the reload has finished.
QCoro::Task<void> ProfileDrops::settleOwnTree() {
    std::shared_ptr<ProfilesServices> services = m_services;
    services->refresh({What::profileChips, {}});
    QCoro::Task<void> reloading = services->reloadOwnTree();
    co_await std::move(reloading);
}

}  // namespace ostrel
