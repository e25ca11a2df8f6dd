#pragma once

#include <functional>

namespace ostrel {

class VaultScreen;

// The vault screen's own keys, on the screen and its children: Ctrl+N adds an item,
// Ctrl+L locks, Ctrl+A (in selection mode, through `selectAll`) ticks every row shown,
// Ctrl+F searches.
void addVaultShortcuts(VaultScreen& screen, std::function<void()> selectAll);

// Gives the keyboard to the page the screen shows, unless it is on that page already
// (with `toTree`, the tree takes it even then: it has just come). The password typed to
// open the vault took the keyboard to a screen that has gone: the tree, else the page's
// own button, else the page has it, so that Ctrl+N and the screen's other keys answer.
void settleVaultFocus(VaultScreen& screen, bool toTree);

}  // namespace ostrel
