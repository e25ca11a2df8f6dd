/*
 * Small factories that the pairing stages share for their columns, labels, busy bars and cancel
 * button, plus the boxed notice. Fonts and tones come from the theme that is current when a piece
 * is built.
 */
#include "application/features/pairing/view/pairing_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/shared/centred_column.h"
#include "application/shared/glyph_view.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

QVBoxLayout* stageColumn(QWidget* stage) {
    // Passing the stage as parent also installs the layout on it, so call this once per stage,
    // before adding rows.
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    return column;
}

QLabel* stageTitle(const QString& text) {
    return styledLabel(text, OstrelTheme::current().text.titleLarge);
}

QLabel* stageText(const QString& text) {
    return styledLabel(text, OstrelTheme::current().text.bodyMedium.withTone(Tone::Muted));
}

QProgressBar* smallBusyBar() {
    auto* bar = new QProgressBar;
    // Equal minimum and maximum put a QProgressBar into its busy mode, without a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(96, 4);
    return bar;
}

QWidget* waitingRow(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(smallBusyBar(), 0, Qt::AlignHCenter);
    layout->addWidget(styledLabel(text, OstrelTheme::current().text.bodySmall.withTone(Tone::Muted)));
    return row;
}

QPushButton* cancelButton(QWidget* stage) {
    QPushButton* button = textButton(QStringLiteral("Cancel"));
    // The stage owns the button from here on, but placing it in a layout and connecting its click
    // are left to the caller.
    button->setParent(stage);
    button->setAccessibleName(QStringLiteral("Cancel"));
    return button;
}

PairingNotice::PairingNotice(char32_t icon, const QString& text, QWidget* parent) : QFrame(parent) {
    setRole(this, WidgetRole::Notice);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(new GlyphView(icon, Tone::Danger, 20), 0, Qt::AlignTop);
    m_label = new QLabel(text);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    OstrelTypography::apply(m_label, OstrelTheme::current().text.bodySmall);
    // The stretch gives the text all the width the icon leaves, and the text wraps within it.
    row->addWidget(m_label, 1);
}

}  // namespace ostrel
