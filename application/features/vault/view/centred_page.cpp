#include "application/features/vault/view/centred_page.h"

#include "application/features/vault/controller/vault_tree_state.h"
#include "application/theme/ostrel_typography.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace ostrel {

QLabel* centredText(const QString& text, const TextStyle& style) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    OstrelTypography::apply(label, style);
    return label;
}

QWidget* centredColumn(std::initializer_list<QWidget*> widgets) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    for (QWidget* w : widgets) {
        // A wrapped line takes the column's width (its text centres itself): squeezed to
        // its preferred width it would be given the height of fewer lines, and cut off.
        if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap())
            layout->addWidget(w);
        else
            layout->addWidget(w, 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return page;
}

TreePage treePageFor(const VaultTreeState& state) {
    if (state.loading()) return TreePage::Loading;
    if (state.error()) return TreePage::Error;
    if (state.isEmpty()) return TreePage::Empty;
    return TreePage::Tree;
}

}  // namespace ostrel
