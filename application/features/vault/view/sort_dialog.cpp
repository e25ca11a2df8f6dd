/*
 * Builds a sheet with a radio button for each sort order and grouping and passes a pick straight
 * to the tree. Control runs in a loop: a click starts a change on the shared tree, and the
 * callback calls markCurrent, which sets the buttons from what the tree reports rather than from
 * the click. The constructor fills the button vectors in the order of the two constant arrays, and
 * markCurrent relies on that pairing by index.
 */
#include "application/features/vault/view/sort_dialog.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr SortOrder kOrders[] = {SortOrder::manual, SortOrder::alphabetical, SortOrder::recentlyUsed,
                                 SortOrder::dateAdded};
constexpr SortGrouping kGroupings[] = {SortGrouping::none, SortGrouping::foldersFirst, SortGrouping::secretsFirst};

QLabel* header(const QString& text) {
    auto* label = new QLabel(text.toUpper());
    TextStyle style = OstrelTheme::current().text.labelSmall.withTone(Tone::Muted);
    style.letterSpacing = 1.2;
    OstrelTypography::apply(label, style);
    return label;
}

// The view need not end in a zero byte, so its length goes along with the pointer.
QString textOf(std::string_view label) { return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())); }

}  // namespace

SortDialog::SortDialog(std::shared_ptr<VaultTree> tree, QWidget* parent)
    : DialogSheet(kTitle, parent), m_tree(std::move(tree)) {
    setObjectName(QStringLiteral("sortDialog"));
    // Choices apply at once, so a click beside it only closes it, as "Done" does.
    setClosesOnClickBeside(true);
    QVBoxLayout* layout = body();
    layout->addWidget(header(QStringLiteral("Order")));
    // Each group is exclusive by itself, so one order and one grouping can be checked together; in
    // one shared group a pick would clear the other.
    auto* orders = new QButtonGroup(this);
    for (SortOrder order : kOrders) {
        auto* choice = new QRadioButton(textOf(labelOf(order)));
        choice->setAccessibleName(choice->text());
        orders->addButton(choice);
        m_orders.push_back(choice);
        layout->addWidget(choice, 0, Qt::AlignLeft);  // a click on its words picks it
        connect(choice, &QRadioButton::clicked, this, [this, order] {
            // QPointer turns null when the dialog is destroyed, so a callback that arrives after
            // that does nothing.
            QPointer<SortDialog> self(this);
            detach(this, m_tree->setSort(order, std::nullopt), [self] {
                if (self) self->markCurrent();
            });
        });
    }
    auto* divider = new QFrame;
    setRole(divider, WidgetRole::Divider);
    layout->addWidget(divider);
    layout->addWidget(header(QStringLiteral("Group")));
    auto* groupings = new QButtonGroup(this);
    for (SortGrouping grouping : kGroupings) {
        auto* choice = new QRadioButton(textOf(labelOf(grouping)));
        choice->setAccessibleName(choice->text());
        groupings->addButton(choice);
        m_groupings.push_back(choice);
        layout->addWidget(choice, 0, Qt::AlignLeft);  // a click on its words picks it
        connect(choice, &QRadioButton::clicked, this, [this, grouping] {
            QPointer<SortDialog> self(this);
            detach(this, m_tree->setSort(std::nullopt, grouping), [self] {
                if (self) self->markCurrent();
            });
        });
    }
    QPushButton* done = addAction(kDone, WidgetRole::TextButton, true);
    connect(done, &QPushButton::clicked, this, [this] { answer(true); });
    markCurrent();
}

QRadioButton* SortDialog::choice(const QString& label) const {
    // Orders are searched before groupings, by exact text, and the first match wins.
    for (auto* list : {&m_orders, &m_groupings})
        for (QRadioButton* b : *list)
            if (b->text() == label) return b;
    return nullptr;
}

void SortDialog::markCurrent() {
    // In an exclusive group, checking the match clears the others, while unchecking the checked
    // button has no effect. setChecked does not emit clicked, so this starts no new setSort.
    for (std::size_t i = 0; i < m_orders.size(); ++i) m_orders[i]->setChecked(kOrders[i] == m_tree->order());
    for (std::size_t i = 0; i < m_groupings.size(); ++i)
        m_groupings[i]->setChecked(kGroupings[i] == m_tree->grouping());
}

}  // namespace ostrel
