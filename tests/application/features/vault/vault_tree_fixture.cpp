/*
 * Gives vault tree tests a real repository behind switchable services. A test puts a session into
 * the services, has a tree build and load against them, then compares its rows with what storage
 * holds. The tree and the test share one services object, so flags and sessions changed midway
 * affect the tree's later requests. The storage helpers read through the repository, not through
 * the tree.
 */
#include "tests/application/features/vault/vault_tree_fixture.h"

#include <chrono>
#include <stdexcept>

#include <qcoro/qcorotimer.h>

namespace ostrel::test {

QCoro::Task<std::shared_ptr<VaultRepository>> TreeTestServices::repository() {
    if (slowRepository) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    // A broken repository throws without using up the count. The check for more than zero keeps
    // the count from going negative: with 2, two requests throw and the third succeeds at 0.
    if (brokenRepository || (failingRequests > 0 && failingRequests-- > 0)) {
        throw std::runtime_error("the vault database is unavailable");
    }
    // Built on an empty owner, the pointer refers to the fixture's repository without owning it,
    // so dropping the last copy deletes nothing.
    co_return std::shared_ptr<VaultRepository>(std::shared_ptr<void>(), &m_repository);
}

QCoro::Task<void> TreeTestServices::syncNow() {
    ++syncs;
    if (onSync) onSync();
    co_return;
}

VaultTreeTest::VaultTreeTest() : services(std::make_shared<TreeTestServices>(*repo, wall)) {
    ensureQtApplication();
}

void VaultTreeTest::openMaster() {
    services->current = std::make_shared<crypto::VaultSession>(master());
}

std::unique_ptr<VaultTree> VaultTreeTest::loadedTree() {
    auto tree = std::make_unique<VaultTree>(services);
    load(*tree);
    return tree;
}

void VaultTreeTest::load(VaultTree& tree) {
    tree.build();
    runTask(tree.loaded());
}

OpenNode VaultTreeTest::add(const std::string& name, crypto::NodeType type, const OpenNode& parent) {
    return repo->treeWriter().createChild(name, parent, *services->current, type);
}

VaultTreeTest::SharedWithKid VaultTreeTest::shareWithKid() {
    const OpenNode home = rootOf(*services->current);
    OpenNode folder = add("Shared", crypto::NodeType::folder, home);
    OpenNode secret = add("Wifi", crypto::NodeType::secret, folder);
    auto kid = std::make_shared<crypto::VaultSession>(addCredential("Kid"));
    repo->treeWriter().shareNodes({secret.id}, *services->current, kid->identityId());
    return SharedWithKid{std::move(folder), std::move(secret), std::move(kid)};
}

std::vector<std::string> VaultTreeTest::rowNames(const VaultTreeState& state) {
    std::vector<std::string> names;
    for (const TreeRow& row : state.rows()) names.push_back(std::string(2 * row.depth, ' ') + row.ref.name);
    return names;
}

const TreeRow* VaultTreeTest::rowOf(const VaultTreeState& state, const std::string& id) {
    for (const TreeRow& row : state.rows()) {
        // Points into the state's own rows, so copy the row if it must outlast that state.
        if (row.ref.id == id) return &row;
    }
    return nullptr;
}

std::optional<OpenNode> VaultTreeTest::storedAs(const crypto::VaultSession& session, const std::string& id) {
    // The blank name and secret type are placeholders, used for folders too; read the name from
    // the opened payload.
    return repo->reads().openChild(crypto::ChildRef{id, "", crypto::NodeType::secret}, session);
}

std::vector<std::string> VaultTreeTest::storedChildren(const crypto::VaultSession& session,
                                                       const std::string& folderId) {
    std::vector<std::string> names;
    std::optional<OpenNode> folder = storedAs(session, folderId);
    // The marker tells a folder the session cannot open from one without children, which gives an
    // empty list.
    if (!folder) return {"<unreadable>"};
    for (const crypto::ChildRef& ref : folder->payload->children) names.push_back((ref.archivedAt ? "~" : "") + ref.name);
    return names;
}

}  // namespace ostrel::test
