#pragma once

#include <QPointer>

#include <functional>
#include <memory>

#include "application/features/secret/view/secret_editor.h"
#include "application/features/vault/controller/vault_item_routes.h"

namespace ostrel {

class Clock;
class Settings;

// The vault screen's way to the secret screens: "Add" opens the chooser and then the
// editor or the folder sheet; an expanded secret shows its details, from which the editor
// and the history are reached.
class SecretItemRoutes final : public VaultItemRoutes {
public:
    struct Inputs {
        SecretScreenServices services;
        // The masked preference: read as each details view is made, and followed after.
        std::shared_ptr<Settings> settings;
        std::shared_ptr<const Clock> clock;
    };

    explicit SecretItemRoutes(Inputs inputs) : m_inputs(std::move(inputs)) {}

    void showAddSheet(QWidget* anchor, std::shared_ptr<VaultTree> tree, std::string parentId) override;
    QWidget* secretDetails(std::shared_ptr<VaultTree> tree, const TreeRow& row, DetailsHooks hooks) override;

private:
    Inputs m_inputs;
};

}  // namespace ostrel
