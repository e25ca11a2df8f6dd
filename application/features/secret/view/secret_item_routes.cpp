/*
 * Opens the add sheet and builds the details view of a secret's row, handing both the same screen
 * services. Without a tree, or for a row of another type, nothing is opened and no view is
 * returned.
 */
#include "application/features/secret/view/secret_item_routes.h"

#include "application/core/async/detach.h"
#include "application/core/clock.h"
#include "application/features/secret/view/secret_details_view.h"
#include "application/features/vault/controller/tree_row.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shell/settings/settings.h"

namespace ostrel {

void SecretItemRoutes::showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) {
    if (!anchor || !tree) return;
    // The sheet receives a guarded pointer, not a share of the tree, so an open sheet does not
    // keep the tree alive.
    detach(anchor, ostrel::showAddSheet(anchor, tree.get(), m_inputs.services, std::move(parentId)));
}

QWidget* SecretItemRoutes::secretDetails(std::shared_ptr<VaultTree> tree, const TreeRow& row, DetailsHooks hooks) {
    if (!tree || row.ref.type != crypto::NodeType::secret) return nullptr;
    SecretDetailsView::Inputs inputs;
    inputs.nodeId = row.ref.id;
    inputs.parentId = row.parentId;
    inputs.tree = tree.get();
    inputs.services = m_inputs.services;
    // This replaces the lookup in the view's own copy of the services; without a hook the shared
    // one stays.
    if (hooks.linkedPaths) inputs.services.linkedPaths = std::move(hooks.linkedPaths);
    inputs.masked = m_inputs.settings && m_inputs.settings->valueOrDefaults().maskedByDefault;
    inputs.isMaster = hooks.isMaster;
    inputs.clock = m_inputs.clock.get();
    inputs.manageAccess = std::move(hooks.manageAccess);
    inputs.moveOrCopy = std::move(hooks.moveOrCopy);
    auto* view = new SecretDetailsView(std::move(inputs));
    // The lambda holds a raw pointer, which is valid whenever it runs because the settings object
    // is the sender.
    if (std::shared_ptr<Settings> settings = m_inputs.settings) {
        // Turning the preference on hides every value at once, and off shows them.
        QObject::connect(settings.get(), &Settings::changed, view,
                         [view, raw = settings.get()] { view->setMasked(raw->valueOrDefaults().maskedByDefault); });
    }
    return view;
}

}  // namespace ostrel
