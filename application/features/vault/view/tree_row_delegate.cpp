/*
 * Draws the rows of the vault tree and tells which part of a row a point hits. Item rows get
 * guides, a tile with icon, name and marks, and chips below the name; closing rows get three
 * buttons. sizeHint, updateEditorGeometry and partAt compute the same height for the part above
 * the details, so a change to one must be made in all three. Tiles and glyphs come from a pixmap
 * cache shared by the rows, and dropStaleCache has to run before a lookup because the cache keys
 * leave out the pixel density.
 */
#include "application/features/vault/view/tree_row_delegate.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include "application/features/vault/view/tree_guide_geometry.h"
#include "application/shared/folder_icons.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kFolderClosed = 0xE2C7;
constexpr char32_t kFolderOpen = 0xE2C8;
constexpr char32_t kKey = 0xE73C;
constexpr char32_t kChevronRight = 0xE5CC;
constexpr char32_t kEdit = 0xE3C9;
constexpr char32_t kDelete = 0xE872;
constexpr char32_t kAdd = 0xE145;
constexpr char32_t kChecked = 0xE834;
constexpr char32_t kUnchecked = 0xE835;
constexpr char32_t kMixed = 0xE909;

constexpr double kIndent = TreeGuideGeometry::kIndent;
// partAt uses the paddings and the check size as well, so the press target follows the drawn box.
constexpr int kPadX = 8;
constexpr int kPadY = 12;
constexpr int kCheck = 24;
constexpr int kLeading = 28;
constexpr int kChevron = 20;
constexpr int kLinked = 16;
constexpr int kButton = 32;

const TreeRow* itemOf(const VaultTreeModel::Entry& e) {
    const auto* item = std::get_if<ItemRow>(&e.row);
    return item ? &item->row : nullptr;
}

// The row's tile: inset by its depth on the left and 2 above and below.
QRectF surfaceOf(const QRect& rect, int depth) {
    // At depth 2 a row 300 wide gets a tile 260 wide that starts 40 in, just where the elbow guide
    // ends.
    return QRectF(rect.left() + depth * kIndent, rect.top() + 2, rect.width() - depth * kIndent, rect.height() - 4);
}

void paintGuides(QPainter& p, const QRect& rect, int depth, const GuideFlags& flags, bool linesOnly) {
    const auto lines = TreeGuideGeometry::lines(depth, flags, rect.height(), linesOnly);
    if (lines.empty()) return;
    QPen pen(withOpacity(colors().textMuted, 0.35), TreeGuideGeometry::kStroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.save();
    // The guide lines are in the row's own coordinates, so the painter moves to the row's corner;
    // restore undoes the shift for what is drawn next.
    p.translate(rect.topLeft());
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
    p.restore();
}

// The closing row's buttons, right to left: add, then rename and delete.
QRect buttonRect(const QRect& rect, int fromRight) {
    // QRect::right() is the last pixel inside. For a row from 0 to 299, button 0 covers 264 to 295
    // and button 1 covers 232 to 263, so they touch without overlap.
    const int right = rect.right() - 4 - fromRight * kButton;
    return QRect(right - kButton + 1, rect.top() + 2, kButton, rect.height() - 8);
}

}  // namespace

TreeRowDelegate::TreeRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    const OstrelTypography text = OstrelTypography::build();
    m_folderFont = text.titleMedium.withWeight(700).font();
    m_secretFont = text.titleSmall.withWeight(600).font();
    m_chipFont = text.labelSmall.font();
}

QSize TreeRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cast fails for another model, a proxy included, and the stock size is used.
    const auto* model = qobject_cast<const VaultTreeModel*>(index.model());
    if (!model) return QStyledItemDelegate::sizeHint(option, index);
    const auto& e = model->entry(index.row());
    const TreeRow* row = itemOf(e);
    if (!row) return {option.rect.width(), kAddHeight};
    int height = kItemHeight + (model->chipsOf(row->ref.id) ? kChipsExtra : 0);
    // An open secret makes room for its details widget. With no widget set on the index, the row
    // keeps its plain height.
    if (row->expanded && row->ref.type == crypto::NodeType::secret) {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        if (QWidget* details = view ? view->indexWidget(index) : nullptr)
            height += details->sizeHint().height() + kDetailsBottom;
    }
    return {option.rect.width(), height};
}

// Places the details in the space that sizeHint added: below the name and the chips, if there are
// some, and kDetailsBottom above the row's end.
void TreeRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex& index) const {
    const auto* model = qobject_cast<const VaultTreeModel*>(index.model());
    const TreeRow* row = model ? itemOf(model->entry(index.row())) : nullptr;
    if (!row) return;
    const QRectF surface = surfaceOf(option.rect, row->depth);
    const int top = option.rect.top() + kItemHeight + (model->chipsOf(row->ref.id) ? kChipsExtra : 0);
    editor->setGeometry(QRect(QPoint(static_cast<int>(surface.left()) + kDetailsLeft, top),
                              QPoint(static_cast<int>(surface.right()) - kDetailsRight,
                                     option.rect.bottom() - kDetailsBottom)));
}

void TreeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const VaultTreeModel*>(index.model());
    if (!model) return;
    // The view can pass the same painter from row to row, so pen, font and hints are put back
    // afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const auto& e = model->entry(index.row());
    const bool current = option.state & QStyle::State_HasFocus;
    if (itemOf(e))
        paintItem(*painter, option.rect, *model, e, current);
    else
        paintAdd(*painter, option.rect, e, current);
    painter->restore();
}

void TreeRowDelegate::paintItem(QPainter& p, const QRect& rect, const VaultTreeModel& model,
                                const VaultTreeModel::Entry& e, bool current) const {
    const OstrelColors& c = colors();
    const TreeRow& row = *itemOf(e);
    const bool folder = row.ref.type == crypto::NodeType::folder;
    paintGuides(p, rect, row.depth, e.guides, false);

    const auto& selection = model.selection();
    // Outside selection mode, or with no checkOf function, the row counts as unchecked.
    const CheckState check =
        selection.mode && selection.checkOf ? selection.checkOf(row.ref.id) : CheckState::none;
    const QRectF surface = surfaceOf(rect, row.depth);
    QColor fill = c.glassFill();
    QColor edge = Qt::transparent;
    if (selection.mode && check != CheckState::none) {
        fill = c.accentSoft;
        edge = withOpacity(c.accent, 0.5);
    } else if (!folder && row.expanded) {
        fill = c.glassFillStrong();
    }
    // Comes last so that the focus colour replaces the selection edge.
    if (current) edge = c.focus;
    const qreal dpr = p.device()->devicePixelRatioF();
    dropStaleCache(dpr);
    // The local variable surface hides the method of that name, hence this->; glyph below is the
    // same.
    p.drawPixmap(surface.topLeft(), this->surface(surface.size(), 10, fill, edge, dpr));

    const double lineTop = surface.top() + kPadY;
    double x = surface.left() + kPadX;
    const double right = surface.right() - kPadX;
    if (selection.mode) {
        // Without a selectable function the row is enabled. Only the colour depends on it: partAt
        // returns Part::Check for a greyed box as well.
        const bool enabled = !selection.selectable || selection.selectable(row.ref.id);
        const char32_t glyph = check == CheckState::all       ? kChecked
                               : check == CheckState::partial ? kMixed
                                                              : kUnchecked;
        // The 24 pixel box sits 2 below the line's top to be centred on the 28 pixel icon tile.
        p.drawPixmap(QPointF(x, lineTop + 2),
                     this->glyph(glyph, kCheck,
                                 !enabled                    ? withOpacity(c.textMuted, 0.4)
                                 : check == CheckState::none ? c.textMuted
                                                             : c.accent,
                                 dpr));
        x += kCheck + 8;
    }

    // Leading tile.
    const QRectF tile(x, lineTop, kLeading, kLeading);
    p.drawPixmap(tile.topLeft(), this->surface(tile.size(), 6, folder ? c.accentSoft : c.surfaceSunken, Qt::transparent, dpr));
    // A folder's own icon wins over the open and closed glyphs, so such a folder shows its state
    // only by the chevron.
    char32_t glyph = kKey;
    if (folder)
        glyph = !row.ref.icon.empty() ? FolderIcons::byId(row.ref.icon).codepoint
                                      : (row.expanded ? kFolderOpen : kFolderClosed);
    p.drawPixmap(tile.topLeft() + QPointF(6, 6), this->glyph(glyph, 16, folder ? c.accent : c.textMuted, dpr));
    x += kLeading + 12;

    // Chevron, turned a quarter while expanded, at the right end.
    const QRectF chevron(right - kChevron, lineTop + (kLeading - kChevron) / 2.0, kChevron, kChevron);
    if (row.expanded) {
        p.save();
        // Rotation turns about the origin, so the origin goes to the chevron's centre first and
        // the glyph is drawn half its size back from there.
        p.translate(chevron.center());
        p.rotate(90);
        p.drawPixmap(QPointF(-kChevron / 2.0, -kChevron / 2.0), this->glyph(kChevronRight, kChevron, c.textMuted, dpr));
        p.restore();
    } else {
        p.drawPixmap(chevron.topLeft(), this->glyph(kChevronRight, kChevron, c.textMuted, dpr));
    }
    // nameRight moves left as marks take space. With the chevron at 200 it starts at 196; a link
    // badge then covers 176 to 192 and the name must end at 168.
    double nameRight = chevron.left() - 4;
    if (const int linked = model.linkedCountOf(row); linked > 0) {
        const QRectF badge(nameRight - kLinked - 4, lineTop + (kLeading - kLinked) / 2.0, kLinked, kLinked);
        p.drawPixmap(badge.topLeft(), this->glyph(MaterialIcons::kLink, kLinked, c.accent, dpr));
        nameRight = badge.left() - 8;
    }

    // Name, and the profile chips below it.
    const QFont& font = folder ? m_folderFont : m_secretFont;
    p.setFont(font);
    p.setPen(c.text);
    const QFontMetricsF metrics(font);
    // In a narrow or deeply nested row nameRight can fall left of x, so the width is held at 0 or
    // more.
    const QString name =
        metrics.elidedText(QString::fromStdString(row.ref.name), Qt::ElideRight, std::max(0.0, nameRight - x));
    const auto* chips = model.chipsOf(row.ref.id);
    // A name alone is centred on the icon tile; with chips it takes only its font's height, and
    // the chips start 4 below it.
    const double nameHeight = chips ? metrics.height() : kLeading;
    p.drawText(QRectF(x, lineTop, std::max(0.0, nameRight - x), nameHeight), Qt::AlignVCenter | Qt::AlignLeft,
               name);
    if (chips) {
        p.setFont(m_chipFont);
        const QFontMetricsF chipMetrics(m_chipFont);
        double cx = x;
        const double cy = lineTop + nameHeight + 4;
        for (const std::string& chip : *chips) {
            const QString text = QString::fromStdString(chip);
            const double w = chipMetrics.horizontalAdvance(text) + 16;
            // The first chip too wide ends the loop, so shorter ones after it are left out too.
            if (cx + w > nameRight) break;  // what does not fit stays in the row's tooltip
            const QRectF box(cx, cy, w, chipMetrics.height() + 2);
            p.setPen(Qt::NoPen);
            p.setBrush(c.accentSoft);
            p.drawRoundedRect(box, 6, 6);
            p.setPen(c.onAccentSoft);
            p.drawText(box, Qt::AlignCenter, text);
            cx += w + 4;
        }
    }
}

void TreeRowDelegate::paintAdd(QPainter& p, const QRect& rect, const VaultTreeModel::Entry& e, bool current) const {
    const OstrelColors& c = colors();
    const auto& add = std::get<AddRow>(e.row);
    paintGuides(p, rect, add.depth, e.guides, true);
    if (current) {
        p.setPen(QPen(c.focus, 1));
        p.setBrush(Qt::NoBrush);
        // Button 2 is leftmost and button 0 rightmost, so the frame encloses the three buttons.
        p.drawRoundedRect(QRectF(buttonRect(rect, 2).topLeft(), buttonRect(rect, 0).bottomRight()), 8, 8);
    }
    const qreal dpr = p.device()->devicePixelRatioF();
    dropStaleCache(dpr);
    const auto button = [&](int fromRight, char32_t glyph, const QColor& color) {
        const QPointF centre = QRectF(buttonRect(rect, fromRight)).center();
        p.drawPixmap(centre - QPointF(10, 10), this->glyph(glyph, 20, color, dpr));
    };
    // The positions must match those tested in partAt, or a press would be taken for another
    // button.
    button(0, kAdd, c.accent);
    button(1, kDelete, c.danger);
    button(2, kEdit, c.textMuted);
}

void TreeRowDelegate::dropStaleCache(qreal dpr) const {
    // A theme switch or a screen of another density makes every cached piece stale.
    const QColor now = colors().background;
    if (now == m_cachedFor && dpr == m_cachedDpr) return;
    // Clearing ends the references that surface and glyph returned, so none may be kept across
    // this call.
    m_cache.clear();
    m_cachedFor = now;
    m_cachedDpr = dpr;
}

const QPixmap& TreeRowDelegate::surface(QSizeF size, double radius, const QColor& fill, const QColor& edge,
                                        qreal dpr) const {
    // Size, radius and both colours make up the key; the s and g prefixes keep tiles and glyphs
    // apart.
    const QString key = QStringLiteral("s%1x%2r%3f%4e%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(fill.rgba())
                            .arg(edge.rgba());
    auto it = m_cache.find(key);
    if (it != m_cache.end()) return *it;
    // The pixmap is sized in device pixels but painted in logical ones: a 260 by 52 tile at
    // density 2 is stored as 520 by 104.
    QPixmap pixmap((size * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(edge.alpha() ? QPen(edge, 1) : Qt::NoPen);
    p.setBrush(fill);
    // Half a pixel inwards keeps the 1 pixel outline inside the pixmap instead of cut at its
    // border.
    p.drawRoundedRect(QRectF(QPointF(0, 0), size).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.end();
    return *m_cache.insert(key, pixmap);
}

const QPixmap& TreeRowDelegate::glyph(char32_t codepoint, int size, const QColor& color, qreal dpr) const {
    const QString key = QStringLiteral("g%1s%2c%3").arg(codepoint).arg(size).arg(color.rgba());
    auto it = m_cache.find(key);
    if (it != m_cache.end()) return *it;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    MaterialIcons::paint(p, QRectF(0, 0, size, size), codepoint, color);
    // The painter lets go of the pixmap before it is copied into the cache, as in surface.
    p.end();
    return *m_cache.insert(key, pixmap);
}

// rect has to be the row's full rectangle as paint received it, since the tile and buttons are
// worked out from it again.
TreeRowDelegate::Part TreeRowDelegate::partAt(const VaultTreeModel& model, int row, const QRect& rect,
                                              const QPoint& pos) const {
    if (row < 0 || row >= model.rowCount() || !rect.contains(pos)) return Part::None;
    const auto& e = model.entry(row);
    const TreeRow* item = itemOf(e);
    if (!item) {
        if (buttonRect(rect, 0).contains(pos)) return Part::AddItem;
        if (buttonRect(rect, 1).contains(pos)) return Part::DeleteFolder;
        if (buttonRect(rect, 2).contains(pos)) return Part::RenameFolder;
        return Part::None;
    }
    const QRectF surface = surfaceOf(rect, item->depth);
    // The guides left of the tile and the 2 pixel gaps above and below it belong to no part.
    if (!surface.contains(pos)) return Part::None;
    // Below the line lie the details of an expanded secret, which are not the row's.
    if (pos.y() >= rect.top() + kItemHeight + (model.chipsOf(item->ref.id) ? kChipsExtra : 0)) return Part::None;
    if (model.selection().mode) {
        const QRectF check(surface.left() + kPadX, surface.top() + kPadY + 2, kCheck, kCheck);
        // Four pixels more on each side make the 24 pixel box a 32 pixel target; the rest of the
        // tile counts as the row.
        if (check.adjusted(-4, -4, 4, 4).contains(pos)) return Part::Check;
    }
    return Part::Row;
}

}  // namespace ostrel
