#pragma once

class QWidget;

namespace ostrel {

class AccessScreen;
class AppearanceScreen;
class ProviderContainer;
class SettingsScreen;

// The preferences and the screens they lead to, over the composition root.
SettingsScreen* makeSettingsScreen(ProviderContainer& container);
AccessScreen* makeAccessScreen(ProviderContainer& container);
AppearanceScreen* makeAppearanceScreen(ProviderContainer& container);
// Pushes the preferences onto the navigator `anchor` lies in.
void openSettingsScreen(ProviderContainer& container, QWidget* anchor);

}  // namespace ostrel
