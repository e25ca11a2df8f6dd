/*
 * Builds a clickable row out of two stacked labels, with room for a widget before and after them.
 * The base class supplies clicks, keys and focus but paints nothing, so the labels show the text
 * and paintEvent() adds a faint wash under them. The enter and leave handlers keep the hover flag
 * that paintEvent() reads.
 */
#include "application/features/settings/view/preference_row.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "application/shared/secret_ui.h"
#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

PreferenceRow::PreferenceRow(const QString& title, const QString& subtitle, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setAccessibleName(title);
    const OstrelTypography& type = OstrelTheme::current().text;
    m_line = new QHBoxLayout(this);
    m_line->setContentsMargins(16, 10, 12, 10);
    m_line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = textLabel(title, type.bodyLarge, this);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_subtitle = textLabel(subtitle, type.bodySmall.withTone(Tone::Muted), this);
    m_subtitle->setWordWrap(true);
    // An empty subtitle is hidden rather than left blank, so it takes no space in the column;
    // setSubtitle() keeps the same rule.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    // The stretch of 1 gives the texts the spare width, which pushes a trailing widget to the far
    // edge.
    m_line->addLayout(texts, 1);
    setMinimumHeight(56);
}

QString PreferenceRow::title() const { return m_title->text(); }
QString PreferenceRow::subtitle() const { return m_subtitle->text(); }

void PreferenceRow::setSubtitle(const QString& text) {
    m_subtitle->setText(text);
    m_subtitle->setVisible(!text.isEmpty());
}

void PreferenceRow::setTrailing(QWidget* widget) {
    widget->setParent(this);
    m_line->addWidget(widget, 0, Qt::AlignVCenter);
}

void PreferenceRow::setLeading(QWidget* widget) {
    widget->setParent(this);
    m_line->insertWidget(0, widget, 0, Qt::AlignVCenter);
}

void PreferenceRow::setDanger(bool danger) {
    OstrelTypography::apply(m_title, OstrelTheme::current().text.bodyLarge.withTone(danger ? Tone::Danger : Tone::Text));
}

void PreferenceRow::paintEvent(QPaintEvent*) {
    if (!m_hovered && !hasFocus()) return;
    QPainter p(this);
    QColor wash = colors().text;
    // Focus wins over hover: a row with both gets 0.08, a row under the pointer without focus
    // 0.05.
    wash.setAlphaF(hasFocus() ? 0.08f : 0.05f);
    p.fillRect(rect(), wash);
}

void PreferenceRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PreferenceRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

QLabel* rowGlyph(char32_t glyph, Tone tone, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The 22-pixel icon sits in a fixed 24-pixel label, so texts line up from row to row.
    label->setPixmap(MaterialIcons::icon(glyph, tone).pixmap(22, 22));
    label->setFixedSize(24, 24);
    return label;
}

}  // namespace ostrel
