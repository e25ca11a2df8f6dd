/*
 * Edits the master's own nodes on behalf of one profile and shows the master's view of what that
 * profile holds. Creating makes the node under a master folder, shares it with the profile by id
 * and then reloads the tree; deleting a folder goes through a scoped delete for this profile. A
 * creation that cannot go through reports a text in its result, and exceptions caught there become
 * such a text too.
 */
#include "application/features/vault/controller/profile_vault_tree.h"

#include "application/data/repositories/vault_repository.h"

namespace ostrel {

ProfileVaultTree::ProfileVaultTree(std::shared_ptr<VaultTreeServices> services, std::string profileId,
                                   std::function<void()> invalidateView, QObject* parent)
    : VaultTree(std::move(services), parent),
      m_profileId(std::move(profileId)),
      m_invalidateView(std::move(invalidateView)) {}

QCoro::Task<void> ProfileVaultTree::reload() {
    // Runs before build(), so the cached view is already dropped when the tree is built again.
    if (m_invalidateView) m_invalidateView();
    build();
    co_await loaded();
}

QCoro::Task<CreateResult> ProfileVaultTree::create(std::string name, std::string parentId, crypto::NodeType type,
                                                   NewNodeContent content) {
    const Guard current = guard();
    const auto session = openSession();
    if (!session) co_return CreateResult{TreeTexts::kSessionEnded, std::nullopt};
    try {
        std::shared_ptr<VaultRepository> repository = co_await this->repository();
        // Other work may have run during the await, so the guard taken at the start is checked
        // before anything is written.
        if (!current) co_return CreateResult{TreeTexts::kSessionEnded, std::nullopt};
        // A parent id that is empty or not in this tree's cache sends the new node to the master's
        // home folder. A cached parent that cannot be fetched from the repository fails the
        // creation instead.
        const bool inGivenFolder = !parentId.empty() && m_cache.contains(parentId);
        std::optional<OpenNode> parent;
        if (inGivenFolder) {
            parent = stored(*repository, *session, parentId);
            if (!parent) co_return CreateResult{TreeTexts::kCreateFailed, std::nullopt};
        } else {
            parent = masterHome(*repository, *session);
            if (!parent) co_return CreateResult{TreeTexts::kNoPlaceToAdd, std::nullopt};
        }
        OpenNode made = repository->treeWriter().createChild(
            name, *parent, *session, type,
            {.by = stamp(), .description = content.description, .fields = content.fields, .icon = content.icon});
        // The parent's key has served its purpose once the child is made. The new node's key goes
        // too, after its id is copied out, because the sharing below works by id.
        parent->key.destroy();
        const std::string id = made.id;
        made.key.destroy();
        if (inGivenFolder) {
            repository->treeWriter().shareIntoFolder(id, parentId, *session, m_profileId);
        } else {
            repository->treeWriter().shareNodes({id}, *session, m_profileId);
        }
        QCoro::Task<void> reloading = reload();
        co_await std::move(reloading);
        co_return CreateResult{std::nullopt, id};
    } catch (const std::exception&) {
        co_return CreateResult{TreeTexts::kCreateFailed, std::nullopt};
    }
}

std::optional<OpenNode> ProfileVaultTree::masterHome(VaultRepository& repository,
                                                     const crypto::VaultSession& session) {
    std::vector<OpenNode> roots = repository.reads().roots(session);
    std::optional<std::size_t> home;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (roots[i].payload->type != crypto::NodeType::folder) continue;
        // The strict comparison keeps the earlier root on a tie. For a non-folder created at 5 and
        // folders created at 30 and 20, home ends as 2.
        if (!home || roots[i].payload->createdAt < roots[*home].payload->createdAt) home = i;
    }
    // Without a folder the first root stands in; without roots the result stays empty, which
    // create() reports as no place to add.
    if (!home && !roots.empty()) home = 0;
    std::optional<OpenNode> chosen;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // An empty home equals no index. The chosen node leaves with its key intact, for the
        // caller to destroy, while the keys of the other roots are destroyed here.
        if (home == i) {
            chosen = std::move(roots[i]);
        } else {
            roots[i].key.destroy();
        }
    }
    return chosen;
}

QCoro::Task<void> ProfileVaultTree::deleteFolder(std::string nodeId, std::string /*parentId*/) {
    // The scope names this profile alone; the parent id plays no part.
    QCoro::Task<void> revoking = edits().deleteScoped({m_profileId}, std::move(nodeId));
    co_await std::move(revoking);
}

// A session that is not the master's gets an empty view, not an error.
QCoro::Task<ProfileView> ProfileVaultTree::fetchView(std::shared_ptr<const crypto::VaultSession> session,
                                                     std::shared_ptr<VaultRepository> repository) {
    // Only the master sees another profile's items.
    if (!isMaster(*session)) co_return ProfileView();
    co_return repository->reads().masterViewOfProfile(m_profileId, *session);
}

}  // namespace ostrel
