#pragma once

#include <memory>

namespace ostrel {

class Session;
class VaultAppBar;
class VaultScreen;
class VaultScreenRoutes;
class VaultTree;

// What the vault screen's parts share: the screen they serve (the parent of every sheet,
// the owner of every task they start, its snack bar), the holders it was given and the
// own tree once bound. The screen owns it and hands it to each part by reference.
struct VaultScreenContext {
    VaultScreen& screen;
    std::shared_ptr<Session> session;
    std::shared_ptr<VaultScreenRoutes> routes;
    VaultAppBar* bar = nullptr;
    // The own tree; none until the screen is bound to one.
    std::shared_ptr<VaultTree> tree;

    bool isMaster() const;
};

}  // namespace ostrel
