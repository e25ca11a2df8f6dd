/*
 * Offers the actions for a tree in selection mode and keeps them enabled to match the tree's rows
 * and selection. Selecting and unselecting everything is done directly on the tree; delete, share
 * and "Add to" just emit signals for the owner to act on. The tree's changed signal leads back to
 * refresh(), which recomputes what is enabled.
 */
#include "application/features/vault/view/selection_bar.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "application/features/vault/controller/vault_tree.h"
#include "application/features/vault/view/vault_screen_texts.h"
#include "application/shared/haptics.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kSelectAllGlyph = 0xE162;
constexpr char32_t kDeselectGlyph = 0xEBB6;
constexpr char32_t kDeleteGlyph = 0xE92B;  // delete_outline
constexpr char32_t kShareGlyph = 0xE80D;
constexpr char32_t kAddPersonGlyph = 0xE7FE;

// Buttons share the width evenly through the expanding policy. The label also serves as the key by
// which action() finds a button.
QToolButton* barAction(const QString& label, char32_t glyph, Tone tone) {
    auto* button = new QToolButton;
    button->setText(label);
    button->setAccessibleName(label);
    button->setIcon(MaterialIcons::icon(glyph, tone));
    button->setIconSize(QSize(22, 22));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    OstrelTypography::apply(button, OstrelTheme::current().text.labelSmall.withTone(tone));
    return button;
}

}  // namespace

// The tree must not be null: it is connected to and read before the constructor returns.
SelectionBar::SelectionBar(std::shared_ptr<VaultTree> tree, bool master, bool canAddToProfile, QWidget* parent)
    : QWidget(parent), m_tree(std::move(tree)) {
    setObjectName(QStringLiteral("selectionBar"));
    setAccessibleName(QStringLiteral("Selection"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    m_selectAll = barAction(kSelectAll, kSelectAllGlyph, Tone::Text);
    m_unselectAll = barAction(kUnselectAll, kDeselectGlyph, Tone::Text);
    m_delete = barAction(kDelete, kDeleteGlyph, Tone::Danger);
    m_share = barAction(kShare, kShareGlyph, Tone::Text);
    for (QToolButton* b : {m_selectAll, m_unselectAll, m_delete, m_share}) layout->addWidget(b);
    // Unless both conditions hold, this button is not created and m_addTo stays null, which
    // action() and refresh() allow for.
    if (master && canAddToProfile) {
        m_addTo = barAction(kAddTo, kAddPersonGlyph, Tone::Text);
        layout->addWidget(m_addTo);
        connect(m_addTo, &QToolButton::clicked, this, &SelectionBar::addToRequested);
    }
    connect(m_selectAll, &QToolButton::clicked, this, [this] {
        Haptics::tap();
        m_tree->selection().selectAll();
    });
    connect(m_unselectAll, &QToolButton::clicked, this, [this] {
        Haptics::tap();
        m_tree->selection().deselectAll();
    });
    // The count is read at the moment of the click, so it matches the selection then and not the
    // one at construction.
    connect(m_delete, &QToolButton::clicked, this,
            [this] { emit deleteRequested(m_tree->state().selection().size()); });
    connect(m_share, &QToolButton::clicked, this, &SelectionBar::shareRequested);
    connect(m_tree.get(), &VaultTree::changed, this, &SelectionBar::refresh);
    refresh();
}

// Returns null for an unknown label, and for "Add to" when that button was not created.
QToolButton* SelectionBar::action(const QString& label) const {
    for (QToolButton* b : {m_selectAll, m_unselectAll, m_delete, m_share, m_addTo})
        if (b && b->text() == label) return b;
    return nullptr;
}

// Works from two numbers alone, the rows and the selected items; SelectionBarEnabling holds the
// rules that turn them into one flag per action.
void SelectionBar::refresh() {
    const auto& state = m_tree->state();
    const auto on = SelectionBarEnabling::of(state.rows().size(), state.selection().size());
    m_selectAll->setEnabled(on.selectAll);
    m_unselectAll->setEnabled(on.unselectAll);
    m_delete->setEnabled(on.deleteItems);
    m_share->setEnabled(on.share);
    if (m_addTo) m_addTo->setEnabled(on.addTo);
}

}  // namespace ostrel
