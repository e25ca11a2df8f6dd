/*
 * Lets the user draw a pattern over nine dots by mouse or keyboard and emits it as a string of
 * digits. Both inputs add dots through `select` and end in `finish`, which either drops a pattern
 * that is too short or emits it and starts the hold, fade and clear sequence. One single-shot
 * timer runs that sequence, with its connection swapped between stages. `clear` can cut in at any
 * stage, which is how a new drawing replaces one still on show.
 */
#include "application/shared/pattern_lock.h"

#include "application/shared/haptics.h"
#include "application/shared/typed_text.h"
#include "application/theme/ostrel_theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ostrel {

PatternLock::PatternLock(int minPoints, int size, int holdMs, QWidget* parent)
    : QWidget(parent), m_minPoints(minPoints), m_size(size), m_holdMs(holdMs) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Room for every dot from the start: a list that grows leaves the dots taken so far in
    // the block it outgrew.
    m_selected.reserve(9);
    m_pending.setSingleShot(true);
    m_opacity.setDuration(kFadeMs);
    // Start and end are both 1 so that `drawingOpacity`, which reads the end value while nothing
    // runs, reports a fully visible grid before the first fade.
    m_opacity.setStartValue(1.0);
    m_opacity.setEndValue(1.0);
    connect(&m_opacity, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

PatternLock::~PatternLock() {
    m_pending.stop();
    std::fill(m_selected.begin(), m_selected.end(), 0);
}

// Dot 5 is in column 2, row 1, so at a spacing of 70 its centre is (210, 140).
QPointF PatternLock::centre(int dot) const {
    return {(dot % 3 + 1) * spacing(), (dot / 3 + 1) * spacing()};
}

// The hit radius is below half the spacing, so hit circles never overlap and at most one dot
// matches. A point midway between two neighbours, 35 from each at a side of 280, hits neither.
std::optional<int> PatternLock::dotAt(QPointF position) const {
    const double radius = kHitRadius * spacing();
    for (int dot = 0; dot < 9; ++dot) {
        const QPointF d = position - centre(dot);
        if (std::hypot(d.x(), d.y()) < radius) return dot;
    }
    return std::nullopt;
}

std::optional<int> PatternLock::dotBetween(int a, int b) {
    const int dr = b / 3 - a / 3;
    const int dc = b % 3 - a % 3;
    if (std::abs(dr) != 2 && std::abs(dc) != 2) return std::nullopt;
    if (dr != 0 && dc != 0 && std::abs(dr) != std::abs(dc)) return std::nullopt;  // a knight's move
    // Half the step from a leads to the middle dot: 0 to 8 has dr = dc = 2 and gives 1 * 3 + 1 =
    // 4, while 2 to 0 has dc = -2 and gives 1.
    return (a / 3 + dr / 2) * 3 + (a % 3 + dc / 2);
}

double PatternLock::drawingOpacity() const {
    return m_opacity.state() == QAbstractAnimation::Running ? m_opacity.currentValue().toDouble()
                                                             : m_opacity.endValue().toDouble();
}

// Adds a dot at most once, which keeps the list within the nine places reserved. A dot passed over
// goes in before the new one, so 0 then 2 stores 0, 1, 2; if 1 was already taken, it keeps its
// earlier place.
void PatternLock::select(int dot) {
    if (std::find(m_selected.begin(), m_selected.end(), dot) != m_selected.end()) return;
    if (!m_selected.empty()) {
        const auto over = dotBetween(m_selected.back(), dot);
        if (over && std::find(m_selected.begin(), m_selected.end(), *over) == m_selected.end()) {
            m_selected.push_back(*over);
        }
    }
    Haptics::selectionClick();
    m_selected.push_back(dot);
}

void PatternLock::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Ends the hold or fade of the last pattern and drops a half-finished keyboard one. It also
    // resets `m_drag`, so the new position has to be set afterwards.
    clear();
    m_dragging = true;
    m_keyDrawing = false;
    if (const auto dot = dotAt(event->position())) select(*dot);
    m_drag = event->position();
    update();
}

void PatternLock::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging) return;
    // A drag that began between dots can still take its first dot here.
    if (const auto dot = dotAt(event->position())) select(*dot);
    m_drag = event->position();
    update();
}

void PatternLock::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging) return;
    m_dragging = false;
    finish();
}

void PatternLock::pick(int dot) {
    // Just the first dot of a keyboard pattern clears the grid; later ones add to it.
    if (!m_keyDrawing) {
        clear();
        m_keyDrawing = true;
    }
    m_cursor = dot;
    select(dot);
    update();
}

void PatternLock::keyPressEvent(QKeyEvent* event) {
    m_showCursor = true;
    int row = m_cursor / 3;
    int column = m_cursor % 3;
    switch (event->key()) {
    case Qt::Key_Left: column = std::max(0, column - 1); break;
    case Qt::Key_Right: column = std::min(2, column + 1); break;
    case Qt::Key_Up: row = std::max(0, row - 1); break;
    case Qt::Key_Down: row = std::min(2, row + 1); break;
    case Qt::Key_Space: pick(m_cursor); return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_keyDrawing) {
            m_keyDrawing = false;
            finish();
        }
        return;
    case Qt::Key_Escape:
    case Qt::Key_Backspace:
        // With no keyboard pattern under way the key goes to the base class, so a parent widget
        // can act on Escape.
        if (m_keyDrawing) {
            m_keyDrawing = false;
            clear();
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    default:
        if (event->key() >= Qt::Key_1 && event->key() <= Qt::Key_9) {
            pick(event->key() - Qt::Key_1);
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    }
    // The steps above stop at the edges and do not wrap: Right on dot 2 stays on 2.
    m_cursor = row * 3 + column;
    update();
}

void PatternLock::focusInEvent(QFocusEvent* event) {
    // Focus gained by a click hides the ring until a key is pressed.
    m_showCursor = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QWidget::focusInEvent(event);
}

void PatternLock::finish() {
    if (static_cast<int>(m_selected.size()) < m_minPoints) {
        clear();
        return;
    }
    // Written into room of its own and zeroed whole once handed over, as a typed password is.
    QString pattern = roomForTypedText();
    for (int dot : m_selected) pattern += QChar(u'0' + dot);
    m_drag.reset();  // the rubber band goes; the drawn pattern stays
    update();
    // Directly connected slots run inside this emit, before the string is wiped. The selected dots
    // stay in place, as the held drawing is painted from them.
    emit completed(pattern);
    wipeTypedText(pattern);
    m_pending.stop();
    m_pending.disconnect();
    // Two stages share the timer: the first timeout starts the fade, the second clears. Each stage
    // disconnects the one before, or both handlers would run on the second timeout. By default the
    // grid empties 500 + 450 = 950 ms after completion.
    connect(&m_pending, &QTimer::timeout, this, [this] {
        m_fading = true;
        fadeTo(0.0);
        m_pending.disconnect();
        connect(&m_pending, &QTimer::timeout, this, &PatternLock::clear);
        m_pending.start(kFadeMs);
    });
    m_pending.start(m_holdMs);
}

void PatternLock::clear() {
    m_pending.stop();
    m_pending.disconnect();
    // Must come before `m_selected.clear()`, since afterwards the range is empty and nothing would
    // be overwritten.
    std::fill(m_selected.begin(), m_selected.end(), 0);
    m_selected.clear();
    m_drag.reset();
    // A pattern cleared during its hold is still fully opaque and needs no fade back.
    if (m_fading) {
        m_fading = false;
        fadeTo(1.0);  // the empty grid fades back in
    }
    update();
}

void PatternLock::fadeTo(double opacity) {
    // Read before `stop`, because a stopped animation reports its end value. Clearing a fade that
    // has reached 0.6 then climbs from 0.6 and does not jump.
    const double from = drawingOpacity();
    m_opacity.stop();
    m_opacity.setStartValue(from);
    m_opacity.setEndValue(opacity);
    m_opacity.start();
}

void PatternLock::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    const QColor line = c.accent;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawingOpacity());

    QPen stroke(line, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (m_selected.size() >= 2) {
        QPainterPath path(centre(m_selected.front()));
        for (size_t i = 1; i < m_selected.size(); ++i) path.lineTo(centre(m_selected[i]));
        painter.strokePath(path, stroke);
    }
    // The loose end follows the pointer from the last dot taken. Keyboard drawing leaves `m_drag`
    // empty, so it shows no such line.
    if (!m_selected.empty() && m_drag) {
        stroke.setColor(withOpacity(line, 0.45));
        painter.setPen(stroke);
        painter.drawLine(centre(m_selected.back()), *m_drag);
    }
    for (int dot = 0; dot < 9; ++dot) {
        const QPointF at = centre(dot);
        const bool chosen = std::find(m_selected.begin(), m_selected.end(), dot) != m_selected.end();
        if (chosen) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(line, 0.18));
            painter.drawEllipse(at, kHaloRadius * spacing(), kHaloRadius * spacing());
            painter.setBrush(line);
            painter.drawEllipse(at, kDotRadius, kDotRadius);
        } else {
            painter.setPen(QPen(c.borderStrong, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(at, kDotRadius, kDotRadius);
        }
    }
    if (hasFocus() && m_showCursor) {
        // The cursor ring stays fully visible while the pattern beneath it fades.
        painter.setOpacity(1.0);
        painter.setPen(QPen(c.focus, 2));
        painter.setBrush(Qt::NoBrush);
        const double ring = kHaloRadius * spacing() + 4;
        painter.drawEllipse(centre(m_cursor), ring, ring);
    }
}

}  // namespace ostrel
