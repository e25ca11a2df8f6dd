/*
 * Runs the vault screen's selection mode: it builds the selection bar for the bound tree, routes
 * the bar's requests to the sheets, and enters or leaves the mode. Whether the mode is on is read
 * from the tree each time and not kept here; the one thing held is the pointer to the current bar.
 * Since a bar is built around one tree, makeSelectionBar has to run again when another tree is
 * bound.
 */
#include "application/features/vault/view/vault_selection_mode.h"

#include <QToolButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/selection_bar.h"
#include "application/features/vault/view/vault_screen.h"
#include "application/features/vault/view/vault_screen_context.h"
#include "application/features/vault/view/vault_screen_sheets.h"
#include "application/shared/haptics.h"

namespace ostrel {

VaultSelectionMode::VaultSelectionMode(VaultScreenContext& context, VaultScreenSheets& sheets)
    : m_context(context), m_sheets(sheets) {}

// The old bar goes first, even when no tree is bound, so no bar is left showing a tree that is
// gone.
void VaultSelectionMode::makeSelectionBar(QVBoxLayout* bottom) {
    dropSelectionBar();
    if (!m_context.tree) return;
    m_selectionBar = new SelectionBar(m_context.tree, m_context.isMaster(), m_sheets.offersProfiles());
    // The bar is the first thing of the bottom area, above the tab strip.
    bottom->insertWidget(0, m_selectionBar);
    // The handlers capture the sheets and not this object, so the sheets must outlive the
    // connections, which end with the bar or the screen.
    VaultScreenSheets* sheets = &m_sheets;
    QObject::connect(m_selectionBar, &SelectionBar::deleteRequested, &m_context.screen,
            [sheets](std::size_t count) { sheets->deleteSelected(count); });
    QObject::connect(m_selectionBar, &SelectionBar::shareRequested, &m_context.screen, [sheets] { sheets->share(); });
    QObject::connect(m_selectionBar, &SelectionBar::addToRequested, &m_context.screen,
            [sheets] { sheets->addSelectionToProfile(); });
}

// Clearing the pointer lets bar() and selectAll() see that there is no bar, and makes a second
// call harmless.
void VaultSelectionMode::dropSelectionBar() {
    delete m_selectionBar;
    m_selectionBar = nullptr;
}

// Leaving the mode happens at once, while entering is a task that runs detached, tied to the
// screen.
void VaultSelectionMode::toggleSelection() {
    if (!m_context.tree) return;
    Haptics::tap();
    if (m_context.tree->state().selectionMode())
        m_context.tree->selection().clearSelection();
    else
        detach(&m_context.screen, m_context.tree->selection().enterSelection());
}

// Presses the bar's own button rather than selecting by itself, so the shortcut follows the same
// path and the same enabling as a click; a disabled button means nothing happens.
void VaultSelectionMode::selectAll() {
    if (m_context.tree && m_context.tree->state().selectionMode() && m_selectionBar) {
        if (QToolButton* all = m_selectionBar->action(SelectionBar::kSelectAll); all && all->isEnabled()) all->click();
    }
}

// Returning false tells the caller that this Back was used up by ending the mode; the next one,
// with the mode off, gets true.
bool VaultSelectionMode::allowBack() {
    if (!m_context.tree || !m_context.tree->state().selectionMode()) return true;
    Haptics::tap();
    m_context.tree->selection().clearSelection();
    return false;
}

}  // namespace ostrel
