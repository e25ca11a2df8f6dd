#pragma once

#include <memory>
#include <string>

class QWidget;

namespace ostrel {

class VaultTree;

// What the vault screen opens that the secret screens own, so that either side can be
// built without the other: the composition root hands the screen one of these.
class VaultItemRoutes {
public:
    virtual ~VaultItemRoutes() = default;
    // Opens the sheet that adds an item (a secret or a folder) under `parentId` of `tree`,
    // over `anchor`; "" adds at the top of a profile's tree.
    virtual void showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) = 0;
};

}  // namespace ostrel
