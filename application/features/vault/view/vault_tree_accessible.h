#pragma once

class QWidget;

namespace ostrel {

// What a screen reader is told of the vault tree's list. Qt's own interface for a list
// speaks of its cells only, so the details an opened secret shows beneath its row (its
// fields, previews, player and actions, an index widget of the list) were never read out.
// Here each row is an item of the list, and an opened secret's details are that row's one
// child, with everything they hold inside them.
// Installed once, before the first list is made; later calls do nothing.
void installVaultTreeAccessibility();

// The list placed `details` beneath a row: an interface made for them before (while they
// were built elsewhere) is dropped, so that the next one asked for sits inside the row.
void placedBeneathRow(QWidget* details);

}  // namespace ostrel
