#include "application/features/secret/view/secret_item_routes.h"

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/vault/controller/tree_row.h"
#include "application/features/vault/controller/vault_tree.h"

namespace ostrel {

void SecretItemRoutes::showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) {
    if (!anchor || !tree) return;
    detach(anchor, ostrel::showAddSheet(anchor, tree.get(), m_inputs.services, std::move(parentId)));
}

QWidget* SecretItemRoutes::secretDetails(std::shared_ptr<VaultTree> tree, const TreeRow& row, DetailsHooks hooks) {
    if (!tree || row.ref.type != crypto::NodeType::secret) return nullptr;
    SecretDetailsView::Inputs inputs;
    inputs.nodeId = row.ref.id;
    inputs.parentId = row.parentId;
    inputs.tree = tree.get();
    inputs.services = m_inputs.services;
    if (hooks.linkedPaths) inputs.services.linkedPaths = std::move(hooks.linkedPaths);
    inputs.clipboard = m_inputs.clipboard;
    inputs.masked = m_inputs.masked && m_inputs.masked();
    inputs.isMaster = hooks.isMaster;
    inputs.clock = m_inputs.clock.get();
    inputs.manageAccess = std::move(hooks.manageAccess);
    return new SecretDetailsView(std::move(inputs));
}

}  // namespace ostrel
