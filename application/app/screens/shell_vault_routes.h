#pragma once

#include <QPointer>

#include "application/features/vault/view/vault_screen_routes.h"

namespace ostrel {

class ProviderContainer;

// Where the vault screen's menu and selection bar lead, over the composition root.
class ShellVaultRoutes final : public VaultScreenRoutes {
public:
    explicit ShellVaultRoutes(ProviderContainer& container) : m_container(&container) {}

    void openPreferences(QWidget* anchor) override;
    void openLinkedDevices(QWidget* anchor) override;
    void openReceiveByQr(QWidget* anchor) override;
    void importFile(QWidget* anchor) override;
    void shareItems(QWidget* anchor, std::vector<std::string> nodeIds) override;
    void disableBiometrics(QWidget* anchor, std::function<void(bool)> done) override;

private:
    QPointer<ProviderContainer> m_container;
};

}  // namespace ostrel
