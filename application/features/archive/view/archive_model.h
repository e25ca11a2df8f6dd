#pragma once

#include <QAbstractListModel>
#include <QPointer>

namespace ostrel {

class ArchiveList;

// The archive as a list: one line per archived item, read from the holder's entries when a
// line is painted. A new listing resets it once; a restore or a permanent deletion removes
// only the lines that went.
class ArchiveModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { SubtitleRole = Qt::UserRole + 1, NodeIdRole, GlyphRole };

    explicit ArchiveModel(ArchiveList* list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The line under the name: "In " and the folders above it, or "Archived" for an item
    // archived at the top.
    static QString subtitleOf(const std::string& location);

private:
    QPointer<ArchiveList> m_list;
};

}  // namespace ostrel
