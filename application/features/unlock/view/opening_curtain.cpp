/*
 * Builds the waiting view with its note and back button hidden, then lets a one-shot timer reveal
 * both. The button only runs the callback it was given; removing the curtain is left to its owner.
 */
#include "application/features/unlock/view/opening_curtain.h"

#include "application/shared/centred_column.h"
#include "application/shared/opening_indicator.h"
#include "application/theme/ostrel_theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

OpeningCurtain::OpeningCurtain(std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), m_onBack(std::move(onBack)) {
    setObjectName(QStringLiteral("openingCurtain"));
    const OstrelTypography& text = OstrelTheme::current().text;
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(new OpeningIndicator(kMessage), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    m_slowNote = styledLabel(kSlow, text.bodyMedium.withTone(Tone::Muted));
    m_slowNote->hide();
    layout->addWidget(m_slowNote);
    m_back = new QPushButton(kBack);
    setRole(m_back, WidgetRole::OutlinedButton);
    m_back->hide();
    connect(m_back, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so without a callback the button does
        // nothing.
        if (m_onBack) m_onBack();
    });
    layout->addWidget(m_back, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &OpeningCurtain::becomeSlow);
    // The wait counts from construction, not from the moment the curtain is shown, so each opening
    // needs a new curtain.
    m_timer.start(kSlowAfterMs);
}

void OpeningCurtain::becomeSlow() {
    m_slow = true;
    m_slowNote->show();
    m_back->show();
}

}  // namespace ostrel
