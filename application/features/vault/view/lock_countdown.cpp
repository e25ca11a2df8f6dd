/*
 * Shows the time left until the lock deadline as a small pill with a clock icon. A one-second
 * timer and the deadline's own change signal both lead to refresh(), which recomputes the text and
 * stores it in m_text. That text drives the rest: sizeHint() measures it, paintEvent() draws it,
 * and without it the widget has no size and paints nothing. The timer runs only while the widget
 * is shown.
 */
#include "application/features/vault/view/lock_countdown.h"

#include "application/core/clock.h"
#include "application/shell/lifecycle/lock_deadline.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace ostrel {

namespace {

constexpr char32_t kLockClock = 0xEF57;  // "lock_clock"
constexpr int kIconSize = 13;
constexpr int kGap = 4;
constexpr int kPadX = 8;
constexpr int kPadY = 2;
constexpr int kInsetX = 12;
constexpr int kInsetTop = 4;
constexpr int kInsetBottom = 8;
constexpr std::int64_t kMaxSeconds = 359'999;

QFont labelFont() {
    return OstrelTheme::current().text.labelSmall.font();
}

}  // namespace

LockCountdown::LockCountdown(std::shared_ptr<LockDeadline> deadline, std::shared_ptr<Clock> clock, QWidget* parent)
    : QWidget(parent), m_deadline(std::move(deadline)), m_clock(std::move(clock)) {
    setObjectName(QStringLiteral("lockCountdown"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It is laid out in a strip of its own at the window's foot, never over the pages:
    // the margins keep the pill off the window's edges, and without a pill the strip
    // folds to nothing.
    setContentsMargins(kInsetX, kInsetTop, 0, kInsetBottom);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &LockCountdown::refresh);
    connect(m_deadline.get(), &LockDeadline::changed, this, &LockCountdown::refresh);
    refresh();
}

// Whole seconds, rounded down: 65,999 ms gives 65 s and "1:05". Minutes are not split into hours,
// so the cap of 359,999 s reads "5999:59".
QString LockCountdown::format(std::int64_t remainingMs) {
    const std::int64_t seconds = std::min(remainingMs / 1000, kMaxSeconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> LockCountdown::text() const {
    return m_text;
}

void LockCountdown::refresh() {
    std::optional<QString> text;
    if (const auto& deadline = m_deadline->state()) {
        const std::int64_t remaining = deadline->toMSecsSinceEpoch() - m_clock->nowMs();
        // Checked in milliseconds, before the division: -500 / 1000 is 0, so a deadline just
        // passed would otherwise still show "0:00".
        if (remaining >= 0) text = format(remaining);
    }
    if (text == m_text) return;
    // The layout is bothered only when the pill appears, vanishes or changes its number of
    // characters, as from "10:00" to "9:59"; other ticks just repaint.
    const bool resized = text.has_value() != m_text.has_value() ||
                         (text && m_text && text->size() != m_text->size());
    m_text = std::move(text);
    if (resized) updateGeometry();
    if (resized) adjustSize();
    update();
}

// Must add up the same parts that paintEvent() lays out, in the same font, or the text gets cut.
// With text 20 wide and a font 15 high: 12 + 8 + 13 + 4 + 20 + 8 = 65 wide, and 4 + (15 + 4) + 8 =
// 31 high.
QSize LockCountdown::sizeHint() const {
    // Without a pill the strip folds away.
    if (!m_text) return {0, 0};
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(labelFont());
    const int textWidth = metrics.horizontalAdvance(m_text.value_or(QStringLiteral("0:00")));
    const int height = std::max(kIconSize, metrics.height()) + 2 * kPadY;
    return {margins.left() + kPadX + kIconSize + kGap + textWidth + kPadX + margins.right(),
            margins.top() + height + margins.bottom()};
}

void LockCountdown::paintEvent(QPaintEvent*) {
    if (!m_text) return;
    const OstrelColors& palette = colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = contentsRect();
    // The one-pixel border is centred on the outline, so half a pixel inwards keeps it inside the
    // box.
    const QRectF pill = box.adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = pill.height() / 2;
    painter.setPen(QPen(palette.border, 1));
    painter.setBrush(withOpacity(palette.surface, 0.85));
    painter.drawRoundedRect(pill, radius, radius);

    const QRectF icon(box.left() + kPadX, box.top() + (box.height() - kIconSize) / 2.0, kIconSize, kIconSize);
    MaterialIcons::paint(painter, icon, kLockClock, palette.textMuted);
    painter.setFont(labelFont());
    painter.setPen(palette.textMuted);
    // What remains after the icon, the gap and the right padding; for a box 53 wide that is 53 -
    // 21 - 4 - 8 = 20, the text width sizeHint() allowed for.
    const QRectF label(icon.right() + kGap, box.top(), box.right() - icon.right() - kGap - kPadX, box.height());
    painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, *m_text);
}

void LockCountdown::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // No ticks arrive while hidden, so the text may be stale; it is brought up to date before the
    // first new tick.
    refresh();
    m_tick.start();
}

void LockCountdown::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_tick.stop();
}

}  // namespace ostrel
