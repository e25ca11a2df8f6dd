#pragma once

#include "application/features/vault/view/vault_screen.h"
#include "application/shell/lifecycle/auto_lock.h"

class QWidget;

namespace ostrel {

class OstrelRouter;
class ProviderContainer;

// The screens of the splash, setup, unlock and removed-device routes, each over the
// composition root. A new unlock or setup screen brings its own fresh holder.
QWidget* makeSplashScreen(ProviderContainer& container, OstrelRouter& router);
QWidget* makeSetupScreen(ProviderContainer& container);
QWidget* makeUnlockScreen(ProviderContainer& container);
QWidget* makeRemovedScreen(ProviderContainer& container);

// What the vault route's guard and screen follow and drive, from the composition root.
AutoLock::Inputs autoLockInputs(ProviderContainer& container);
VaultScreen::Inputs vaultScreenInputs(ProviderContainer& container);

}  // namespace ostrel
