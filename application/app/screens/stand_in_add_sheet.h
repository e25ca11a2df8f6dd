#pragma once

#include <memory>

#include "application/features/vault/view/vault_item_routes.h"

namespace ostrel {

// Until the secret editor is wired in: "Add" asks whether to add a secret or a folder and
// its name, and creates it empty through the tree.
class StandInItemRoutes final : public VaultItemRoutes {
public:
    void showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) override;
};

}  // namespace ostrel
