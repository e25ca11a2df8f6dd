/*
 * Presents the holder's entries to Qt's item views without a copy of its own: each answer is read
 * from the holder's vector at the moment of the call. The holder announces a change before and
 * after touching that vector, and the constructor turns these pairs into the begin and end calls
 * that Qt requires around it.
 */
#include "application/features/archive/view/archive_model.h"

#include "application/features/archive/controller/archive_list.h"
#include "application/shared/secret_ui.h"

namespace ostrel {

namespace {

const QString kArchivedAtTop = QStringLiteral("Archived");
const QString kArchivedIn = QStringLiteral("In ");

}  // namespace

ArchiveModel::ArchiveModel(ArchiveList* list, QObject* parent) : QAbstractListModel(parent), m_list(list) {
    connect(list, &ArchiveList::aboutToReplace, this, [this] { beginResetModel(); });
    connect(list, &ArchiveList::replaced, this, [this] { endResetModel(); });
    // Both ends are inclusive: with ten entries, (3, 5) removes three rows, and rowCount must give
    // seven by the time endRemoveRows runs.
    connect(list, &ArchiveList::aboutToRemove, this, [this](int first, int last) { beginRemoveRows({}, first, last); });
    connect(list, &ArchiveList::removed, this, [this] { endRemoveRows(); });
}

int ArchiveModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_list) return 0;
    return static_cast<int>(m_list->entries().size());
}

QString ArchiveModel::subtitleOf(const std::string& location) {
    return location.empty() ? kArchivedAtTop : kArchivedIn + QString::fromStdString(location);
}

QVariant ArchiveModel::data(const QModelIndex& index, int role) const {
    // Refuses a row outside the current count, so at() below cannot throw.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !m_list) return {};
    const ArchiveList::Entry& entry = m_list->entries().at(static_cast<std::size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(entry.name);
    case SubtitleRole:
        return subtitleOf(entry.location);
    case Qt::AccessibleTextRole:
        return QString::fromStdString(entry.name) + QStringLiteral(", ") + subtitleOf(entry.location);
    case NodeIdRole:
        return QString::fromStdString(entry.id);
    case GlyphRole:
        // Sent as a plain uint because the delegate reads it with toUInt and casts it back to
        // char32_t.
        return static_cast<uint>(entry.type == crypto::NodeType::folder ? glyph::kFolder : glyph::kDocument);
    default:
        return {};
    }
}

}  // namespace ostrel
