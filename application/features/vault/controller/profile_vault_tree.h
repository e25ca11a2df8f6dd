#pragma once

#include <functional>
#include <string>

#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

// The tree of one profile tab of the master's vault screen: the master's view of what
// the profile's credential holds grants on. It has no home root, never runs the repairs
// of the plain tree, and every reload builds it again from scratch (collapsed folders,
// default sort), after letting go of the cached view of the profile.
class ProfileVaultTree : public VaultTree {
    Q_OBJECT

public:
    // invalidateView drops whatever holds the master's view of this profile, so that
    // others reading it see the change too; it may be empty.
    ProfileVaultTree(std::shared_ptr<VaultTreeServices> services, std::string profileId,
                     std::function<void()> invalidateView = {}, QObject* parent = nullptr);

    bool isProfileTab() const override { return true; }
    // The identity id of the profile's credential.
    const std::string& profileId() const { return m_profileId; }

    QCoro::Task<void> reload() override;

protected:
    // Not queued: made in the master's tree, inside the given folder or else the master's
    // home folder, and granted to the profile.
    QCoro::Task<CreateResult> create(std::string name, std::string parentId, crypto::NodeType type,
                                     NewNodeContent content) override;
    // Takes the folder's subtree away from the profile; the items stay in the vault.
    QCoro::Task<void> deleteFolder(std::string nodeId, std::string parentId) override;
    QCoro::Task<ProfileView> fetchView(std::shared_ptr<const crypto::VaultSession> session,
                                       std::shared_ptr<VaultRepository> repository) override;

private:
    // The master's home folder: the root folder made first, else the first root.
    static std::optional<OpenNode> masterHome(VaultRepository& repository, const crypto::VaultSession& session);

    std::string m_profileId;
    std::function<void()> m_invalidateView;
};

}  // namespace ostrel
