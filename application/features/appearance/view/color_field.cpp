/*
 * Draws a row of round colour swatches and reports the one tapped or picked. The field builds its
 * buttons from the current value, the fixed options and the slot's recent colours, and replaces
 * them all whenever the value or the settings change. A tap only calls the change callback; the
 * selection moves when the owner calls setValue(). The last step of a pick is the same callback,
 * after the colour has been recorded as recent.
 */
#include "application/features/appearance/view/color_field.h"

#include <QPainter>
#include <QPainterPath>

#include "application/core/async/detach.h"
#include "application/features/appearance/view/color_picker_sheet.h"
#include "application/shared/flow_layout.h"
#include "application/shared/secret_ui.h"
#include "application/shell/settings/settings.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

constexpr char32_t kCheckGlyph = 0xE5CA;
constexpr char32_t kAddGlyph = 0xE145;
// Gap in pixels between swatches, both across and between wrapped rows.
constexpr int kSpacing = 12;

// Gives an empty list when there are no settings, when they have not loaded, or when nothing is
// recorded under the slot, so rebuild() needs no special case. Stored order is kept.
std::vector<QString> recentsOf(const std::shared_ptr<Settings>& settings, const QString& slot) {
    std::vector<QString> recents;
    if (!settings || !settings->state().hasValue() || !settings->state().value) return recents;
    const ColorRecents& all = settings->state().value->colorRecents;
    const auto found = all.find(slot.toStdString());
    if (found == all.end()) return recents;
    for (const std::string& value : found->second) recents.push_back(QString::fromStdString(value));
    return recents;
}

}  // namespace

void paintCheckerboard(QPainter& painter, const QRectF& area) {
    constexpr double kSquare = 7;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.fillRect(area, QColor::fromRgba(0xFFBDBDBD));
    // Rounding up covers the whole area but lets the last squares reach past it: a swatch 41 wide
    // needs 41 / 7 = 5.86, so 6 columns, which end at 42. This is why callers set a clip first.
    const int columns = static_cast<int>(std::ceil(area.width() / kSquare));
    const int rows = static_cast<int>(std::ceil(area.height() / kSquare));
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if ((row + column) % 2 != 0) continue;
            painter.fillRect(QRectF(area.left() + column * kSquare, area.top() + row * kSquare, kSquare, kSquare),
                             QColor::fromRgba(0xFF8A8A8A));
        }
    }
    painter.restore();
}

ColorSwatchButton::ColorSwatchButton(ColorSwatch swatch, QWidget* parent)
    : QAbstractButton(parent), m_swatch(std::move(swatch)) {
    setFixedSize(44, 44);
    // The Add swatch opens the picker and stands for no value, so it can never appear checked.
    setCheckable(m_swatch.kind != ColorSwatch::Kind::Add);
    setChecked(m_swatch.selected);
    // A tap reports the value; the owner decides what is selected.
    connect(this, &QAbstractButton::toggled, this, [this] { setChecked(m_swatch.selected); });
    setAccessibleName(m_swatch.label);
    setToolTip(m_swatch.label);
    setCursor(Qt::PointingHandCursor);
}

void ColorSwatchButton::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leaves 1.5 pixels on each side of the 44 pixel button, a circle 41 across, so the rings
    // drawn around it are not cut off at the edge.
    const QRectF circle = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (m_swatch.kind == ColorSwatch::Kind::Add) {
        p.setPen(QPen(c.borderStrong, 1));
        p.setBrush(c.surfaceSunken);
        p.drawEllipse(circle);
        MaterialIcons::paint(p, circle.adjusted(11, 11, -11, -11), kAddGlyph, c.text);
    } else {
        // A swatch without a colour falls back to the page background, which also gives
        // swatchMarkColor() something to choose the mark against.
        const QColor fill = m_swatch.color.value_or(c.background);
        QPainterPath round;
        round.addEllipse(circle);
        if (swatchShowsCheckerboard(m_swatch, fill)) {
            p.save();
            p.setClipPath(round);
            paintCheckerboard(p, circle);
            p.restore();
        }
        // Painted over the checkerboard, so a translucent colour lets the squares through. With
        // noColor the fill is left out altogether.
        if (!m_swatch.noColor) p.fillPath(round, fill);
        const QColor mark = swatchMarkColor(m_swatch.noColor, fill, c.textMuted);
        p.setBrush(Qt::NoBrush);
        // The tick takes the place of the swatch's own icon, so a selected option shows only the
        // tick.
        if (m_swatch.selected) {
            p.setPen(QPen(c.accent, 3));
            p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
            const QPointF centre = circle.center();
            MaterialIcons::paint(p, QRectF(centre.x() - 10, centre.y() - 10, 20, 20), kCheckGlyph, mark);
        } else {
            p.setPen(QPen(c.border, 1));
            p.drawEllipse(circle);
            if (m_swatch.icon) {
                const QPointF centre = circle.center();
                MaterialIcons::paint(p, QRectF(centre.x() - 9, centre.y() - 9, 18, 18), *m_swatch.icon, mark);
            }
        }
    }
    // Drawn last so that keyboard focus stays visible on top of the selection ring.
    if (hasFocus()) {
        p.setPen(QPen(c.focus, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

ColorField::ColorField(QString slot, QString value, OnChange onChange, std::vector<ColorOption> options,
                       std::shared_ptr<Settings> settings, QWidget* parent)
    : QWidget(parent),
      m_slot(std::move(slot)),
      m_value(std::move(value)),
      m_onChange(std::move(onChange)),
      m_options(std::move(options)),
      m_settings(std::move(settings)) {
    auto* flow = new FlowLayout(this, kSpacing, kSpacing);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->setLeftAligned(true);
    // Any settings change rebuilds the row, because a newly recorded colour arrives this way and
    // not through setValue().
    if (m_settings) connect(m_settings.get(), &Settings::changed, this, &ColorField::rebuild);
    rebuild();
}

// The early return keeps the buttons, and any keyboard focus on them, when the owner sets the
// value it already has.
void ColorField::setValue(const QString& value) {
    if (value == m_value) return;
    m_value = value;
    rebuild();
}

// Reads the buttons from the layout, so the order is the one on screen. The pointers are good only
// until the next rebuild().
std::vector<ColorSwatchButton*> ColorField::swatchButtons() const {
    std::vector<ColorSwatchButton*> buttons;
    for (int i = 0; i < layout()->count(); ++i)
        if (auto* button = qobject_cast<ColorSwatchButton*>(layout()->itemAt(i)->widget())) buttons.push_back(button);
    return buttons;
}

// Empties the row and fills it again. takeAt() hands over the layout item but not its widget, so
// the two are disposed of separately.
void ColorField::rebuild() {
    QLayout* flow = layout();
    while (QLayoutItem* item = flow->takeAt(0)) {
        if (QWidget* widget = item->widget()) dropWidget(widget);
        delete item;
    }
    for (const ColorSwatch& swatch : colorSwatches(m_value, m_options, recentsOf(m_settings, m_slot))) {
        auto* button = new ColorSwatchButton(swatch, this);
        flow->addWidget(button);
        if (swatch.kind == ColorSwatch::Kind::Add) {
            connect(button, &QAbstractButton::clicked, this, &ColorField::pick);
        } else {
            // Copied because the handler runs long after the loop's swatch is gone.
            const QString chosen = swatch.value;
            connect(button, &QAbstractButton::clicked, this, [this, chosen] {
                if (m_onChange) m_onChange(chosen);
            });
        }
    }
    updateGeometry();
}

// Opens the picker on the current value. Everything the coroutine needs is passed as a parameter
// and so lives in its frame, since the field may be destroyed while the sheet is open.
void ColorField::pick() {
    auto run = [](QPointer<ColorField> self, QString slot, QString value,
                  std::shared_ptr<Settings> settings) -> QCoro::Task<> {
        QCoro::Task<std::optional<QString>> asking = showColorPicker(self, value);
        std::optional<QString> picked = co_await std::move(asking);
        // An empty answer means nothing was picked: no recent colour is recorded and the owner is
        // not called.
        if (!picked || !self) co_return;
        if (settings) {
            QCoro::Task<> recording = settings->recordColorRecent(slot.toStdString(), picked->toStdString());
            co_await std::move(recording);
        }
        // The field is checked again because it may have gone during the recording, which needs
        // only the copied slot and the shared settings.
        if (self && self->m_onChange) self->m_onChange(*picked);
    };
    detach(this, run(QPointer<ColorField>(this), m_slot, m_value, m_settings));
}

}  // namespace ostrel
