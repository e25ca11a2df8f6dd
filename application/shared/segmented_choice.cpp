/*
 * Builds a row of joined buttons, one per segment, of which at most the one matching the current
 * value is drawn filled. A click or an assistive toggle does not move the selection: it emits
 * chosen, and the look changes only when the owner calls setCurrent. The buttons read the current
 * value through a pointer into the owning widget, while showChecked copies it into their checked
 * flags.
 */
#include "application/shared/segmented_choice.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const SegmentedChoice::Segment& segment, bool first, bool last, const QString* current,
                  QWidget* parent)
        : QAbstractButton(parent), m_segment(segment), m_first(first), m_last(last), m_current(current) {
        setText(segment.label);
        setAccessibleName(segment.label.isEmpty() ? segment.name : segment.label);
        setToolTip(accessibleName());
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(40);
        // Read out as one of a group of radio buttons, the current one checked.
        setCheckable(true);
        setAutoExclusive(true);
    }

    QSize sizeHint() const override {
        // Left padding, icon and right padding take 20 each, and a label adds its advance plus an
        // 8 gap: a label 50 wide gives 20 + 20 + 58 + 20 = 118.
        const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 8;
        return {std::max(56, 20 + 20 + textWidth + 20), 40};
    }

protected:
    // A tap asks for the segment; it turns current only once the owner says so.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        const OstrelColors& c = colors();
        // Compared with the owner's value rather than isChecked(), so the fill can't run ahead of
        // the owner's decision.
        const bool selected = *m_current == m_segment.value;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double r = 20;
        QPainterPath path;
        // An end segment starts rounded on both sides, then a square half is united over each side
        // that has a neighbour. A lone segment stays rounded all round; a middle one is a plain
        // rectangle.
        path.addRoundedRect(box, m_first || m_last ? r : 0, m_first || m_last ? r : 0);
        if (!m_first) {
            QPainterPath left;
            left.addRect(box.adjusted(0, 0, -box.width() / 2, 0));
            path = path.united(left);
        }
        if (!m_last) {
            QPainterPath right;
            right.addRect(box.adjusted(box.width() / 2, 0, 0, 0));
            path = path.united(right);
        }
        p.fillPath(path, selected ? c.accentSoft : Qt::transparent);
        p.setPen(QPen(c.borderStrong, 1));
        p.drawPath(path);
        const QColor ink = c.text;
        const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 8;
        // Centres icon and label as one block: at width 118 with textWidth 58 the icon starts at
        // 20 and the text at 48.
        const double start = (width() - 20 - textWidth) / 2.0;
        MaterialIcons::paint(p, QRectF(start, (height() - 20) / 2.0, 20, 20), m_segment.icon, selected ? c.accentText : ink);
        if (!text().isEmpty()) {
            p.setPen(ink);
            p.drawText(QRectF(start + 28, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        }
        if (hasFocus()) {
            p.setPen(QPen(c.focus, 2));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        }
    }

private:
    SegmentedChoice::Segment m_segment;
    bool m_first;
    bool m_last;
    const QString* m_current;
};

}  // namespace

SegmentedChoice::SegmentedChoice(std::vector<Segment> segments, QString current, QWidget* parent)
    : QWidget(parent), m_segments(std::move(segments)), m_current(std::move(current)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        auto* button = new SegmentButton(m_segments[i], i == 0, i + 1 == m_segments.size(), &m_current, this);
        row->addWidget(button);
        m_buttons.push_back(button);
        const QString value = m_segments[i].value;
        connect(button, &QAbstractButton::clicked, this, [this, value] { emit chosen(value); });
        // An assistive tool's Toggle checks the segment without a click: it asks for it too.
        connect(button, &QAbstractButton::toggled, this, [this, value](bool on) {
            // Puts the checked flags back to the current value before asking, so a toggle the
            // owner turns down leaves no trace.
            showChecked();
            if (on && value != m_current) emit chosen(value);
        });
    }
    showChecked();
}

void SegmentedChoice::setCurrent(const QString& value) {
    // Must be stored first, since showChecked compares against it. No chosen is emitted from here,
    // and a value no segment has leaves all unchecked.
    m_current = value;
    showChecked();
    for (QAbstractButton* button : m_buttons) button->update();
}

void SegmentedChoice::showChecked() {
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        // Without this, setChecked would emit toggled, whose handler calls showChecked again.
        const QSignalBlocker quiet(m_buttons[i]);
        // Exclusive: checking the current one unchecks the rest; with none current, each
        // is unchecked on its own.
        m_buttons[i]->setAutoExclusive(false);
        m_buttons[i]->setChecked(m_segments[i].value == m_current);
        m_buttons[i]->setAutoExclusive(true);
    }
}

// Relies on m_buttons and m_segments sharing indexes; with duplicate values the first match wins.
QAbstractButton* SegmentedChoice::segment(const QString& value) const {
    for (std::size_t i = 0; i < m_segments.size(); ++i)
        if (m_segments[i].value == value) return m_buttons[i];
    return nullptr;
}

}  // namespace ostrel
