#pragma once

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace ostrel {

class HistoryScreen;
class ProfileTabsBar;
class ProviderContainer;
class VaultScreen;
struct Profile;

// The profile strip of the master's vault screen over the composition root: its tabs
// follow the visible profiles, and drops ask and tell through `screen`.
ProfileTabsBar* makeProfileTabsBar(ProviderContainer& container, QWidget* screen,
                                   std::function<void(const QString&)> tell);
// What the vault screen offers of profiles: "Manage access" on a secret, which its
// details show to the master only.
void attachProfileActions(ProviderContainer& container, VaultScreen* screen);
// The sheets that show and change who can open what, over `anchor`.
void openItemAccessSheet(ProviderContainer& container, QWidget* anchor, QString itemName, std::string nodeId);
void openSharedItemsSheet(ProviderContainer& container, QWidget* anchor, const Profile& profile);
// The connection history page; each visit and each refresh reads the history anew.
HistoryScreen* makeHistoryScreen(ProviderContainer& container);

}  // namespace ostrel
