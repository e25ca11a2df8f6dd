/*
 * Shows a payload as a tree of rows with ticks, where the ticks are a picture of m_selection and
 * not the source of truth. A click changes the selection through toggle(), and refreshChecks()
 * then redraws the ticks from it and emits ticksChanged. The rows and the selection point into the
 * payload's nodes, so m_payload has to outlive both.
 */
#include "application/features/sharing/view/review_rows.h"

#include <QHeaderView>

#include "application/features/sharing/view/receive_review_texts.h"
#include "application/features/sharing/view/sharing_sheet_parts.h"
#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

QString nameOf(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ReviewRows::ReviewRows(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("incomingRows"));
    setAccessibleName(ReceiveReviewTexts::kChoose);
    setColumnCount(2);
    header()->hide();
    // The last column would otherwise take the spare width; the names in column 0 should have it.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setIndentation(kIndent);
    setRootIsDecorated(false);
    // Rows cannot be folded by the user, so after expandAll() everything that arrived stays in
    // view.
    setItemsExpandable(false);
    setTextElideMode(Qt::ElideRight);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // itemChanged also fires for the ticks refreshChecks() writes; without the flag each of
        // those would toggle the selection again.
        if (m_filling) return;
        const auto found = m_nodes.find(item);
        if (found == m_nodes.end()) return;
        // The selection decides what a tick means (a folder picks all or drops all).
        m_selection.toggle(*found->second);
        refreshChecks();
    });
}

void ReviewRows::showPayload(link::SharedPayload payload) {
    // The payload must not be null, as its nodes are read below. It is stored first because the
    // selection made from it holds a plain pointer.
    m_payload = std::move(payload);
    m_selection = ReviewSelection(m_payload.get());
    m_selection.selectDefault();
    m_filling = true;
    clear();
    m_nodes.clear();
    m_paths.clear();
    for (const link::ShareNode& node : m_payload->nodes) addRows(nullptr, node, QString());
    expandAll();
    m_filling = false;
    refreshChecks();
}

void ReviewRows::addRows(QTreeWidgetItem* parent, const link::ShareNode& node, const QString& path) {
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, nameOf(node.name));
    // No automatic tristate flag is set: Qt must not pass ticks between parents and children,
    // since the selection works that out.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    if (node.isFolder()) {
        item->setIcon(0, MaterialIcons::icon(share_glyph::kFolder, Tone::Accent));
        item->setText(1, ReviewSelection::counted(ReviewSelection::secretsBelow(node).size(), QStringLiteral("secret")));
    } else {
        item->setIcon(0, MaterialIcons::icon(share_glyph::kDocument, Tone::Muted));
        // A secret without fields leaves the second column blank instead of saying "0 fields".
        if (!node.fields.empty()) item->setText(1, ReviewSelection::counted(node.fields.size(), QStringLiteral("field")));
    }
    item->setForeground(1, colors().textMuted);
    // A node "B" inside "A" gets the path "A/B".
    const QString at = path.isEmpty() ? nameOf(node.name) : path + QLatin1Char('/') + nameOf(node.name);
    m_nodes[item] = &node;
    // emplace keeps the first entry, so of two siblings with the same name row() finds the first.
    // Both are in m_nodes, and ticking works for each.
    m_paths.emplace(at, item);
    for (const link::ShareNode& child : node.children) addRows(item, child, at);
}

// Ticks every secret; folders with no secrets in them end up unticked.
void ReviewRows::tickAll() {
    m_selection.selectAll();
    refreshChecks();
}

void ReviewRows::untickAll() {
    m_selection.clear();
    refreshChecks();
}

// One tick can alter the state of folders above and rows below it, so all rows are redrawn. The
// signal comes last, when listeners can read a settled selection.
void ReviewRows::refreshChecks() {
    m_filling = true;
    for (const auto& [item, node] : m_nodes) item->setCheckState(0, m_selection.stateOf(*node));
    m_filling = false;
    emit ticksChanged();
}

QString ReviewRows::countLine() const {
    const std::size_t total = m_payload ? m_payload->secretCount() : 0;
    return QString::number(m_selection.secretCount()) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral(" selected");
}

QTreeWidgetItem* ReviewRows::row(const QString& path) const {
    const auto found = m_paths.find(path);
    return found == m_paths.end() ? nullptr : found->second;
}

}  // namespace ostrel
