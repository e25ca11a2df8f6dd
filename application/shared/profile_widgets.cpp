/*
 * Paints the small round widgets for profiles: a spinning ring, an avatar and a grid of icons to
 * pick from. Colours are fetched from the theme inside each paint, so a repaint is enough to show
 * a changed theme. The picker keeps the chosen id in one place; its cells hold no state of their
 * own and ask for it through a callback whenever they paint.
 */
#include "application/shared/profile_widgets.h"

#include <QPainter>
#include <QPushButton>

#include "application/shared/flow_layout.h"
#include "application/shared/profile_icons.h"
#include "application/theme/color_value.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// One round cell of a picker; paints from the theme each time.
class RoundCell : public QPushButton {
public:
    RoundCell(const QString& name, int radius, std::function<void(QPainter&, const QRectF&, bool)> paint,
              std::function<bool()> chosen)
        : m_paint(std::move(paint)), m_chosen(std::move(chosen)) {
        setFixedSize(radius * 2, radius * 2);
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The focus ring comes after the cell's own painting so that it lies on top. Its 2 px pen
        // is centred on the outline, and the 1 px inset keeps the outer half inside the widget.
        m_paint(p, QRectF(rect()), m_chosen());
        if (hasFocus()) {
            p.setPen(QPen(colors().focus, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    std::function<void(QPainter&, const QRectF&, bool)> m_paint;
    std::function<bool()> m_chosen;
};

}  // namespace

BusyRing::BusyRing(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Working"));
    startTimer(50);
}

void BusyRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colors().accent, 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated start makes the
    // ring turn clockwise: at m_angle 30 the arc starts at -480 and spans 4320, three quarters of
    // the circle.
    p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

void BusyRing::timerEvent(QTimerEvent*) {
    // Twelve steps of 30 degrees make a turn, about 600 ms at 50 ms a tick; 330 wraps to 0.
    m_angle = (m_angle + 30) % 360;
    update();
}

std::optional<QColor> avatarIconColor(const std::optional<QColor>& fill) {
    if (!fill) return std::nullopt;
    return relativeLuminance(*fill) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
}

ProfileAvatar::ProfileAvatar(QString iconId, QString colorValue, int radius, QWidget* parent)
    : QWidget(parent), m_iconId(std::move(iconId)), m_color(std::move(colorValue)) {
    setFixedSize(radius * 2, radius * 2);
}

void ProfileAvatar::set(QString iconId, QString colorValue) {
    m_iconId = std::move(iconId);
    m_color = std::move(colorValue);
    update();
}

void ProfileAvatar::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    const std::optional<QColor> fill = colorFromValue(m_color);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill.value_or(c.accentSoft));
    p.drawEllipse(QRectF(rect()));
    // A quarter off each side leaves the icon half the width: radius 22 gives a 44 px circle, an
    // 11 px inset and a 22 px icon.
    const double inset = width() * 0.25;
    MaterialIcons::paint(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                         ProfileIcons::byId(m_iconId.toStdString()), avatarIconColor(fill).value_or(c.accent));
}

IconPicker::IconPicker(QString current, QWidget* parent) : QWidget(parent), m_current(std::move(current)) {
    auto* flow = new FlowLayout(this, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const std::string& id : ProfileIcons::ids()) {
        const QString qid = QString::fromStdString(id);
        const char32_t glyph = ProfileIcons::byId(id);
        auto* cell = new RoundCell(
            qid, 22,
            [glyph](QPainter& p, const QRectF& r, bool chosen) {
                const OstrelColors& c = colors();
                p.setPen(Qt::NoPen);
                p.setBrush(chosen ? c.accent : c.surfaceSunken);
                p.drawEllipse(r);
                MaterialIcons::paint(p, r.adjusted(11, 11, -11, -11), glyph, chosen ? c.onAccent : c.textMuted);
            },
            [this, qid] { return m_current == qid; });
        connect(cell, &QPushButton::clicked, this, [this, qid] { choose(qid); });
        flow->addWidget(cell);
        m_cells.push_back(cell);
    }
}

// The new id is stored before the cells repaint and before the signal goes out, so both the cells
// and a slot that reads current() see it. Choosing the current id again still emits.
void IconPicker::choose(const QString& id) {
    m_current = id;
    for (QPushButton* cell : m_cells) cell->update();
    emit chosen(id);
}

// Relies on RoundCell using the icon id as its accessible name; giving cells another name would
// break this lookup. Returns null for an unknown id.
QPushButton* IconPicker::cell(const QString& id) const {
    for (QPushButton* cell : m_cells)
        if (cell->accessibleName() == id) return cell;
    return nullptr;
}

}  // namespace ostrel
