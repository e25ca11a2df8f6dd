#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ostrel {

class VaultTree;
struct TreeRow;

// What the vault screen opens that the secret screens own, so that either side can be
// built without the other: the composition root hands the screen one of these.
class VaultItemRoutes {
public:
    // What the details of a secret take from the screen that shows them.
    struct DetailsHooks {
        bool isMaster = false;
        // Every folder path the secret is linked from; empty while unknown.
        std::function<std::vector<std::string>(const std::string& nodeId)> linkedPaths;
        // "Manage access" on a secret (master only); hidden while unset.
        std::function<void(const std::string& name, const std::string& nodeId)> manageAccess;
        // "Move or copy" on the secret; hidden while unset.
        std::function<void()> moveOrCopy;
    };

    virtual ~VaultItemRoutes() = default;
    // Opens the sheet that adds an item (a secret or a folder) under `parentId` of `tree`,
    // over `anchor`; "" adds at the top of a profile's tree.
    virtual void showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) = 0;
    // The details shown beneath an expanded secret's row (its fields, edit, history,
    // delete); null when there is nothing to show. The caller owns the widget.
    virtual QWidget* secretDetails(std::shared_ptr<VaultTree> tree, const TreeRow& row, DetailsHooks hooks) = 0;
};

}  // namespace ostrel
