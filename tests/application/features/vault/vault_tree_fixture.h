#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/features/vault/controller/profile_vault_tree.h"
#include "application/features/vault/controller/vault_tree.h"
#include "tests/application/data/repositories/repository_fixture.h"

namespace ostrel::test {

// The tree's services over the fixture's real repository. The open session is whatever
// the test puts in; sync requests are only counted.
class TreeTestServices : public VaultTreeServices {
public:
    TreeTestServices(VaultRepository& repository, FakeClock& clock) : m_repository(repository), m_clock(clock) {}

    std::shared_ptr<const crypto::VaultSession> session() override { return current; }
    QCoro::Task<std::shared_ptr<VaultRepository>> repository() override;
    std::optional<std::string> deviceName() override { return name; }
    QCoro::Task<void> syncNow() override;
    std::int64_t nowMs() override { return m_clock.nowMs(); }

    std::shared_ptr<crypto::VaultSession> current;
    std::optional<std::string> name = "Desk";
    int syncs = 0;
    // Called with each sync request.
    std::function<void()> onSync;
    // The repository is handed out only on a later turn of the event loop.
    bool slowRepository = false;
    // The repository cannot be had (its database did not open).
    bool brokenRepository = false;
    // That many next requests for the repository fail.
    int failingRequests = 0;

private:
    VaultRepository& m_repository;
    FakeClock& m_clock;
};

// A real vault (SQLite file and repository) with the tree's services over it.
class VaultTreeTest : public RepositoryTest {
protected:
    VaultTreeTest();

    // Opens the master session in the services.
    void openMaster();
    // A plain tree, built and loaded.
    std::unique_ptr<VaultTree> loadedTree();
    void load(VaultTree& tree);
    // A folder or secret made by the master inside the parent.
    OpenNode add(const std::string& name, crypto::NodeType type, const OpenNode& parent);
    // The master's folder "Shared" in its home root, holding a secret "Wifi" granted to a
    // new profile "Kid".
    struct SharedWithKid {
        OpenNode folder;
        OpenNode secret;
        std::shared_ptr<crypto::VaultSession> kid;
    };
    SharedWithKid shareWithKid();

    // Each row as its name indented by two blanks per level.
    static std::vector<std::string> rowNames(const VaultTreeState& state);
    static const TreeRow* rowOf(const VaultTreeState& state, const std::string& id);
    // The node as its row now stands, opened by the session.
    std::optional<OpenNode> storedAs(const crypto::VaultSession& session, const std::string& id);
    // The names in a folder's stored child list, archived links marked with a "~".
    std::vector<std::string> storedChildren(const crypto::VaultSession& session, const std::string& folderId);

    std::shared_ptr<TreeTestServices> services;
};

}  // namespace ostrel::test
