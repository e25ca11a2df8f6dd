#include "application/app/route_placeholders.h"

#include "application/app/backdrop_feed.h"
#include "application/shared/ostrel_backdrop.h"
#include "application/shared/ostrel_mark.h"
#include "application/theme/ostrel_theme.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

SplashPlaceholder::SplashPlaceholder(std::function<void()> handOff, QWidget* parent)
    : QWidget(parent), m_handOff(std::move(handOff)) {
    setObjectName(QStringLiteral("splash"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(new OstrelLockup(128, 1.0), 0, Qt::AlignCenter);
    layout->addStretch();
}

void SplashPlaceholder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Empty if none was given or if an earlier show took it, so showing the widget again after a
    // hide does nothing more. The timer is bound to this widget: if it is destroyed before the
    // timer fires, the hand-off does not run.
    if (!m_handOff) return;
    // After the first frame, and only once.
    QTimer::singleShot(0, this, [handOff = std::exchange(m_handOff, nullptr)] { handOff(); });
}

void SplashPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The palette is read on each paint, so a repaint is enough to pick up a changed background.
    painter.fillRect(rect(), colors().background);
}

QWidget* screenPlaceholder(ProviderContainer& container, const QString& name) {
    auto* content = new QWidget;
    content->setObjectName(name);
    auto* layout = new QVBoxLayout(content);
    layout->addStretch();
    layout->addWidget(new OstrelMark(72), 0, Qt::AlignCenter);
    auto* label = new QLabel(name);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(OstrelTheme::current().text.titleMedium.font());
    layout->addWidget(label);
    layout->addStretch();
    // Callers get the widget that withBackdrop returns, not the content that carries the object
    // name.
    return withBackdrop(container, content);
}

}  // namespace ostrel
