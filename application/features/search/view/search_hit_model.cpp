/*
 * Exposes the current hits as a flat, read-only list whose row numbers are positions in the hit
 * set. Each request for data builds its hit afresh from the index, so no row texts are cached
 * here.
 */
#include "application/features/search/view/search_hit_model.h"

#include "application/features/search/controller/search_hit_glyph.h"
#include "application/features/vault/controller/vault_tree.h"
#include "application/shared/secret_ui.h"

namespace ostrel {

SearchHitModel::SearchHitModel(QPointer<VaultTree> tree, QObject* parent)
    : QAbstractListModel(parent), m_tree(std::move(tree)) {}

void SearchHitModel::setHits(SearchHits hits) {
    // The swap must stay between the two reset calls, so that views drop their old indexes and
    // selection before asking for new rows.
    beginResetModel();
    m_hits = std::move(hits);
    endResetModel();
}

int SearchHitModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_hits.size());
}

QString SearchHitModel::subtitleOf(const SearchHit& hit) {
    QString subtitle = QString::fromStdString(hit.path);
    if (hit.fieldLabel) subtitle += QStringLiteral(" \u00b7 matched ") + QString::fromStdString(*hit.fieldLabel);
    return subtitle;
}

QVariant SearchHitModel::data(const QModelIndex& index, int role) const {
    // Also rejects rows past the end, which would make the at() below throw.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SearchHit hit = m_hits.at(static_cast<std::size_t>(index.row()));
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(hit.title);
        case Qt::AccessibleTextRole: return QString::fromStdString(hit.title) + QStringLiteral(", ") + subtitleOf(hit);
        case SubtitleRole: return subtitleOf(hit);
        case NodeIdRole: return QString::fromStdString(hit.nodeId);
        // The tree pointer clears itself when the tree is destroyed; rows then show the document
        // glyph.
        case GlyphRole: return static_cast<uint>(m_tree ? searchHitGlyph(hit, *m_tree) : glyph::kDocument);
        default: return {};
    }
}

}  // namespace ostrel
