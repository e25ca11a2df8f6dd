#pragma once

class QVBoxLayout;

namespace ostrel {

class SelectionBar;
class VaultScreenSheets;
struct VaultScreenContext;

// Selection mode on the vault screen: the app bar's toggle, the selection bar and what its
// actions open, Ctrl+A, and Back leaving the mode before the page.
class VaultSelectionMode {
public:
    VaultSelectionMode(VaultScreenContext& context, VaultScreenSheets& sheets);

    SelectionBar* bar() const { return m_selectionBar; }
    // Makes the bar for the bound tree (none without one) as the first thing of `bottom`,
    // above the tab strip.
    void makeSelectionBar(QVBoxLayout* bottom);
    void dropSelectionBar();
    void toggleSelection();
    // Ticks every row shown, as "Select all" does, in selection mode.
    void selectAll();
    // Whether Back may leave the page: in selection mode it ends the mode instead.
    bool allowBack();

private:
    VaultScreenContext& m_context;
    VaultScreenSheets& m_sheets;
    SelectionBar* m_selectionBar = nullptr;
};

}  // namespace ostrel
