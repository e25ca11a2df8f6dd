/*
 * Collects a numeric entry from on-screen keys or the keyboard and hands it out on confirm,
 * showing its length as a row of dots. Key clicks and key presses meet in the same three methods,
 * `append`, `backspace` and `submit`, which check for themselves whether the action is allowed. A
 * change to the digits is followed by `refresh`, which passes the new count to the dots and
 * derives from it the descriptions and which keys are enabled. Submitting leaves the entry in
 * place; `clear` wipes it and refreshes the display.
 */
#include "application/shared/pin_pad.h"

#include "application/shared/haptics.h"
#include "application/shared/typed_text.h"
#include "application/theme/material_icons.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace ostrel {

namespace {

// Mixes channel by channel, alpha included: 100 to 200 at t = 0.25 gives 125. Keep t within 0 to
// 1, or a channel can leave the range QColor accepts.
QColor blend(const QColor& from, const QColor& to, double t) {
    auto channel = [t](int a, int b) { return qRound(a + (b - a) * t); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()),
                  channel(from.alpha(), to.alpha()));
}

constexpr int kDotMargin = 4;
constexpr int kEmptyDot = 8;
constexpr int kFilledDot = 12;
constexpr int kDotsHeight = 16;

}  // namespace

// --- PinKey ---

PinKey::PinKey(const QString& text, char32_t icon, bool primary, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_primary(primary) {
    // Icon keys leave the button text unset and carry their name for accessibility instead, which
    // is why `PinPad::key` compares both.
    if (icon) {
        setAccessibleName(text);
        setToolTip(text);
    } else {
        setText(text);
    }
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // Tab can reach a key, but a click does not give it the focus.
    setFocusPolicy(Qt::TabFocus);
    m_enabledAnimation.setDuration(200);
    m_enabledAnimation.setStartValue(1.0);
    m_enabledAnimation.setEndValue(1.0);
    connect(&m_enabledAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

// Limits clicks to the round face. The corner (0, 0) lies 36 from the centre on both axes, 2592
// squared against the 1296 allowed, so it misses.
bool PinKey::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= (kSize / 2.0) * (kSize / 2.0);
}

void PinKey::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void PinKey::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // By the time this event arrives `isEnabled` already holds the new state, so a resting key
        // starts from the opposite value. A key caught mid-change goes on from where it is:
        // enabled again at 0.4, it runs from 0.4 to 1.
        const double now = m_enabledAnimation.state() == QAbstractAnimation::Running
                               ? m_enabledAnimation.currentValue().toDouble()
                               : (isEnabled() ? 0.0 : 1.0);
        m_enabledAnimation.stop();
        m_enabledAnimation.setStartValue(now);
        m_enabledAnimation.setEndValue(isEnabled() ? 1.0 : 0.0);
        m_enabledAnimation.start();
    }
}

void PinKey::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    // At rest the state comes from `isEnabled` and not from the animation, whose initial end value
    // of 1 would be wrong for a key that never animated.
    const double on = m_enabledAnimation.state() == QAbstractAnimation::Running
                          ? m_enabledAnimation.currentValue().toDouble()
                          : (isEnabled() ? 1.0 : 0.0);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the outline's width is taken off each side, so the 1 pixel line is not clipped at the
    // widget's edge.
    const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor fill = m_primary ? blend(c.surface, c.accent, on) : c.surface;
    // A disabled primary key keeps the outline of the others instead of its accent fill.
    const QColor outline = m_primary ? blend(c.border, withOpacity(c.border, 0.0), on) : c.border;
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (isEnabled() && (isDown() || underMouse())) {
        // Press and hover feedback over the fill.
        const QColor ink = m_primary ? c.onAccent : c.text;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(ink, isDown() ? 0.12 : 0.05));
        painter.drawEllipse(disc);
    }
    if (hasFocus() && m_keyboardFocus) {
        painter.setPen(QPen(c.focus, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(disc.adjusted(1, 1, -1, -1));
    }

    if (m_icon) {
        const QColor idle = blend(c.textMuted, m_primary ? c.onAccent : c.text, on);
        // Centres a 22 pixel box: in a 72 pixel key it runs from 25 to 47 both ways.
        MaterialIcons::paint(painter, QRectF(0, 0, 22, 22).translated(QRectF(rect()).center() - QPointF(11, 11)),
                             m_icon, idle);
    } else {
        const TextStyle style = OstrelTheme::current().text.headlineSmall.withWeight(400);
        painter.setFont(style.font());
        painter.setPen(blend(c.textMuted, c.text, on));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
}

// --- PinDots ---

PinDots::PinDots(QWidget* parent) : QWidget(parent) {
    m_animation.setDuration(90);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(Motion::easeOutCubic());
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Set here because `setCount(0)` on a new row returns early and would leave it without a name.
    setAccessibleName(countText(0));
}

QString PinDots::countText(int entered) {
    if (entered == 0) return QStringLiteral("No digits entered");
    if (entered == 1) return QStringLiteral("1 digit entered");
    return QStringLiteral("%1 digits entered").arg(entered);
}

void PinDots::setCount(int entered) {
    if (entered == m_entered) return;
    // Painting blends from this count to the new one. A change that comes mid-animation starts
    // over from the full previous count, not from the sizes then on screen.
    m_previous = m_entered;
    m_entered = entered;
    // The dots are all a sighted user has of the entry; a screen reader hears the count.
    setAccessibleName(countText(entered));
    m_animation.stop();
    m_animation.start();
    // The preferred width follows the number of dots, which grows once more than four digits are
    // in.
    updateGeometry();
    update();
}

// Reserves the filled size for each dot, 12 + 2 * 4 = 20 pixels: 80 for four dots and 240 for
// twelve. Empty dots are smaller, so painting centres what is left over.
QSize PinDots::sizeHint() const { return {shown() * (kFilledDot + 2 * kDotMargin), kDotsHeight}; }

void PinDots::paintEvent(QPaintEvent*) {
    const OstrelColors& c = colors();
    const double t = m_animation.state() == QAbstractAnimation::Running ? m_animation.currentValue().toDouble() : 1.0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);

    // Follows the new count alone. Going from 6 to 0 leaves four dots, so the fifth and sixth
    // vanish at once while the first four shrink.
    const int count = shown();
    std::vector<double> sizes(count);
    std::vector<QColor> fills(count);
    double total = 0;
    for (int k = 0; k < count; ++k) {
        const double was = k < m_previous ? 1.0 : 0.0;
        const double is = k < m_entered ? 1.0 : 0.0;
        // Just the dots between the two counts change. From 3 to 4, dot 3 goes from 0 to 1, and at
        // t = 0.5 it is 10 pixels wide with a colour halfway to the accent; the others keep their
        // look.
        const double f = was + (is - was) * t;
        sizes[k] = kEmptyDot + (kFilledDot - kEmptyDot) * f;
        fills[k] = blend(c.borderStrong, c.accent, f);
        total += sizes[k] + 2 * kDotMargin;
    }
    // The total uses the current sizes, so the row stays centred while a dot swells.
    double x = (width() - total) / 2;
    for (int k = 0; k < count; ++k) {
        x += kDotMargin;
        painter.setBrush(fills[k]);
        painter.drawEllipse(QRectF(x, (height() - sizes[k]) / 2, sizes[k], sizes[k]));
        x += sizes[k] + kDotMargin;
    }
}

// --- PinPad ---

PinPad::PinPad(int minLength, int maxLength, QWidget* parent)
    : QWidget(parent), m_minLength(minLength), m_maxLength(maxLength), m_digits(roomForTypedText()) {
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Holds the pad at the size its contents ask for, so the owner's layout cannot stretch the key
    // grid.
    column->setSizeConstraint(QLayout::SetFixedSize);

    m_dots = new PinDots(this);
    column->addWidget(m_dots, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(12);
    for (int d = 1; d <= 9; ++d) {
        auto* digit = new PinKey(QString::number(d), 0, false, this);
        connect(digit, &PinKey::clicked, this, [this, d] { append(QChar(u'0' + d)); });
        // Digit 6 lands in row 1, column 2: (6 - 1) / 3 and (6 - 1) % 3.
        grid->addWidget(digit, (d - 1) / 3, (d - 1) % 3);
        m_keys.push_back(digit);
    }
    // Created before the zero key because Qt's default Tab order follows creation, which here
    // matches the bottom row from left to right.
    m_delete = new PinKey(kDelete, MaterialIcons::kBackspace, false, this);
    connect(m_delete, &PinKey::clicked, this, &PinPad::backspace);
    auto* zero = new PinKey(QStringLiteral("0"), 0, false, this);
    connect(zero, &PinKey::clicked, this, [this] { append(u'0'); });
    m_confirm = new PinKey(kConfirm, MaterialIcons::kArrowForward, true, this);
    connect(m_confirm, &PinKey::clicked, this, &PinPad::submit);
    grid->addWidget(m_delete, 3, 0);
    grid->addWidget(zero, 3, 1);
    grid->addWidget(m_confirm, 3, 2);
    // The list must hold all the keys: `key` searches it and `refresh` writes their descriptions
    // through it.
    m_keys.push_back(zero);
    m_keys.push_back(m_delete);
    m_keys.push_back(m_confirm);
    column->addLayout(grid);
    column->addSpacing(16);

    m_hint = new QLabel(QStringLiteral("%1\u2013%2 digits").arg(minLength).arg(maxLength), this);
    m_hint->setAlignment(Qt::AlignCenter);
    OstrelTypography::apply(m_hint, OstrelTheme::current().text.labelSmall);
    column->addWidget(m_hint, 0, Qt::AlignHCenter);
    // Nothing has been entered yet, so this gives the keys their first description and disables
    // Delete, and Confirm too when a minimum length is set.
    refresh();
}

PinPad::~PinPad() { wipe(); }

PinKey* PinPad::key(const QString& name) const {
    for (PinKey* k : m_keys) {
        if (k->text() == name || k->accessibleName() == name) return k;
    }
    return nullptr;
}

void PinPad::keyPressEvent(QKeyEvent* event) {
    // The keys pass on what they do not handle themselves, so this serves them too.
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        append(QChar(u'0' + (key - Qt::Key_0)));
    } else if (key == Qt::Key_Backspace) {
        backspace();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        submit();
    } else {
        // Other keys go to the base class, which lets a parent widget handle them.
        QWidget::keyPressEvent(event);
    }
}

void PinPad::append(QChar digit) {
    // Checked before the haptic click, so a refused digit gives no feedback.
    if (!isEnabled() || enteredLength() >= m_maxLength) return;
    Haptics::selectionClick();
    m_digits.append(digit);
    refresh();
}

void PinPad::backspace() {
    if (!isEnabled() || m_digits.isEmpty()) return;
    Haptics::selectionClick();
    m_digits.chop(1);
    refresh();
}

void PinPad::submit() {
    // Return on the keyboard gets here without going through the Confirm key, so the key's
    // disabled state alone would not hold back a short entry.
    if (!isEnabled() || enteredLength() < m_minLength) return;
    // The signal carries a reference to the member itself. A directly connected slot that takes it
    // by reference must finish with the digits before it calls `clear`.
    emit submitted(m_digits);
}

void PinPad::clear() {
    wipe();
    refresh();
}

// Kept apart from `refresh` so that the destructor can wipe the digits without updating the child
// widgets.
void PinPad::wipe() {
    // The digits, those taken back with Delete included, are zeroed in place, and the next
    // entry gets fresh room to grow into.
    wipeTypedText(m_digits);
    m_digits = roomForTypedText();
}

void PinPad::refresh() {
    // Comes first because it updates the accessible name that the loop below copies to the keys.
    m_dots->setCount(enteredLength());
    // The keyboard stays on a key while digits go in: the key under it tells the count too,
    // and a screen reader reads out the change of the focused key's description.
    for (PinKey* key : m_keys) key->setAccessibleDescription(m_dots->accessibleName());
    // Digits stay enabled with the pad; the 13th is refused in `append` without a click.
    m_delete->setEnabled(!m_digits.isEmpty());
    // With a minimum of 4, the fourth digit enables Confirm and taking it back disables the key
    // again.
    m_confirm->setEnabled(enteredLength() >= m_minLength);
}


}  // namespace ostrel
