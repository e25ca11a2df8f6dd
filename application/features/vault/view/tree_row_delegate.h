#pragma once

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "application/features/vault/view/vault_tree_model.h"

namespace ostrel {

// Paints the rows of a VaultTreeModel from the theme in force: an item row as its tile
// (guides, check box in selection mode, leading icon, name, profile chips, linked badge,
// chevron), a closing row as its guides and its rename, delete and add buttons. It keeps
// no widget per row; the list asks it where a click landed.
class TreeRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kItemHeight = 56;
    static constexpr int kChipsExtra = 22;
    static constexpr int kAddHeight = 36;
    // Around the details of an expanded secret: left, right and below.
    static constexpr int kDetailsLeft = 16;
    static constexpr int kDetailsRight = 12;
    static constexpr int kDetailsBottom = 8;

    // The parts of a row a click can hit.
    enum class Part { None, Row, Check, AddItem, RenameFolder, DeleteFolder };

    explicit TreeRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The details of an expanded secret sit beneath its line, inset within its tile.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // What lies under `pos` in a row laid out in `rect`.
    Part partAt(const VaultTreeModel& model, int row, const QRect& rect, const QPoint& pos) const;

    // The tooltips of a closing row's buttons, also their accessible names.
    static QString addText(const QString& folderName) { return QStringLiteral("Add to ") + folderName; }
    static inline const QString kRenameFolder = QStringLiteral("Rename folder");
    static inline const QString kDeleteFolder = QStringLiteral("Delete folder");

private:
    void paintItem(QPainter& p, const QRect& rect, const VaultTreeModel& model, const VaultTreeModel::Entry& e,
                   bool current) const;
    void paintAdd(QPainter& p, const QRect& rect, const VaultTreeModel::Entry& e, bool current) const;

    // The pieces every row repeats (tile surfaces, icon tiles, glyphs), drawn once per
    // size and colour and then copied: a viewport of rows costs copies, not paths.
    const QPixmap& surface(QSizeF size, double radius, const QColor& fill, const QColor& edge, qreal dpr) const;
    const QPixmap& glyph(char32_t codepoint, int size, const QColor& color, qreal dpr) const;
    void dropStaleCache(qreal dpr) const;

    mutable QHash<QString, QPixmap> m_cache;
    mutable QColor m_cachedFor;
    mutable qreal m_cachedDpr = 0;
    QFont m_folderFont;
    QFont m_secretFont;
    QFont m_chipFont;
};

}  // namespace ostrel
