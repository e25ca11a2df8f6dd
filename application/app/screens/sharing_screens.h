#pragma once

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace ostrel {

class ProviderContainer;
class SharingFlow;

// The sharing sheets and pages over the program's sharing holder.

// The sheets' flow over the program's holder, with share files sealed from the vault.
std::shared_ptr<SharingFlow> makeSharingFlow(ProviderContainer& container);

// Opens the incoming-share and review sheets over `screen` as shares arrive, for as long
// as it lives.
void attachSharingSheets(ProviderContainer& container, QWidget* screen);
// "Receive by QR code" as a page over `anchor`'s navigator.
void openReceiveByQrPage(ProviderContainer& container, QWidget* anchor);
void importShareFileOver(ProviderContainer& container, QWidget* anchor);
// The send sheet for the items.
void shareItemsOver(ProviderContainer& container, QWidget* anchor, std::vector<std::string> nodeIds);

}  // namespace ostrel
