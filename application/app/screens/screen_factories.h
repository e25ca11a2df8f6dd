#pragma once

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

}  // namespace ostrel
