#pragma once

#include <QAbstractListModel>
#include <QPointer>

#include "application/features/search/controller/search_index.h"

namespace ostrel {

class VaultTree;

// The search results as a list: one row per hit, replaced as a whole once per query. A
// one-letter query matches thousands of titles; rows painted by a delegate cost only the
// lines on screen, and a row's texts are read from the corpus only when it is shown.
class SearchHitModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { SubtitleRole = Qt::UserRole + 1, NodeIdRole, GlyphRole };

    // The tree tells a folder hit from a secret's when a line is painted.
    explicit SearchHitModel(QPointer<VaultTree> tree, QObject* parent = nullptr);

    void setHits(SearchHits hits);
    SearchHit hit(int row) const { return m_hits.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The second line: the path, and for a field hit " · matched " and the field's label.
    static QString subtitleOf(const SearchHit& hit);

private:
    QPointer<VaultTree> m_tree;
    SearchHits m_hits;
};

}  // namespace ostrel
