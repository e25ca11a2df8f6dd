#include "application/shared/centred_column.h"

#include "application/theme/fade_effect.h"
#include "application/theme/motion.h"
#include "application/theme/ostrel_theme.h"
#include "application/theme/ostrel_typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

CentredColumn::CentredColumn(int maxWidth, int padding, QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // The scroll area itself is no stop for Tab: it would take the first Tab and show no
    // mark of it. Its page scrolls to whichever of its controls has the focus.
    setFocusPolicy(Qt::NoFocus);

    auto* page = new QWidget;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(padding, padding, padding, padding);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_content = new QWidget;
    m_content->setMaximumWidth(maxWidth);
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    row->addWidget(m_content, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    setWidget(page);
    // The scroll area makes its page paint the window colour; the page stays clear so that
    // the backdrop shows through.
    page->setAutoFillBackground(false);
}

QLabel* styledLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    OstrelTypography::apply(label, style);
    return label;
}

QPushButton* filledButton(const QString& label) {
    auto* button = new QPushButton(label);
    setRole(button, WidgetRole::FilledButton);
    return button;
}

QPushButton* textButton(const QString& label) {
    auto* button = new QPushButton(label);
    setRole(button, WidgetRole::TextButton);
    return button;
}

void fadeInContent(QWidget* widget) {
    auto* effect = new FadeEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(Motion::kContentFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(Motion::easeOutCubic());
    QPointer<QWidget> guard(widget);
    QObject::connect(animation, &QPropertyAnimation::finished, widget, [guard] {
        // Fully shown content draws without the effect's off-screen pass.
        if (guard) guard->setGraphicsEffect(nullptr);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace ostrel
