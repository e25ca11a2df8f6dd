/*
 * Lays the shield over the wrapped widget while two flags hold together: the cover is enabled and
 * the application is away. Lifecycle changes set one flag and setCoverEnabled the other. Each real
 * change of either runs refresh, which shows or hides the shield.
 */
#include "application/shell/lifecycle/privacy_screen.h"

#include "application/shell/lifecycle/app_lifecycle.h"
#include "application/shared/ostrel_mark.h"
#include "application/theme/ostrel_theme.h"

#include <QApplication>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

namespace ostrel {

PrivacyScreen::PrivacyScreen(std::shared_ptr<AppLifecycle> lifecycle, QWidget* child,
                             QWidget* shield, QWidget* parent)
    : QWidget(parent), m_lifecycle(std::move(lifecycle)), m_shield(shield) {
    setObjectName(QStringLiteral("privacyScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    if (m_shield) {
        // The shield is a child but stays out of the layout, so it can lie over the content
        // instead of beside it. Its geometry must therefore be set by hand, in refresh and in
        // resizeEvent.
        m_shield->setParent(this);
        m_shield->hide();
    }
    connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        const bool obscured = isAway(state);
        // A move between two away states changes nothing, so the popups are not closed again.
        if (obscured == m_obscured) return;
        m_obscured = obscured;
        refresh();
    });
}

void PrivacyScreen::setCoverEnabled(bool enabled) {
    if (enabled == m_coverEnabled) return;
    m_coverEnabled = enabled;
    refresh();
}

void PrivacyScreen::refresh() {
    if (!m_shield) return;
    if (isCovering()) {
        // Menus and tooltips are windows of their own, which the cover would not hide:
        // they close as it comes (a menu's entries may name items of the vault).
        QToolTip::hideText();  // which lets the tip fade out: it goes at once here
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->inherits("QTipLabel")) window->hide();
        }
        // Closing a submenu can leave its parent menu active, so the active popup is asked for
        // anew each time. The limit of 16 ends the loop if a popup refuses to close.
        for (int open = 0; open < 16 && QApplication::activePopupWidget(); ++open) {
            QApplication::activePopupWidget()->close();
        }
        m_shield->setGeometry(rect());
        m_shield->raise();
        m_shield->show();
    } else {
        m_shield->hide();
    }
}

void PrivacyScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_shield) m_shield->setGeometry(rect());
}

PrivacyShield::PrivacyShield(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("privacyShield"));
    // This promises Qt that every pixel is painted here; paintEvent keeps the promise by filling
    // the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new OstrelMark(kMarkSize, 1.0), 0, Qt::AlignCenter);
}

void PrivacyShield::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors().background);
}

}  // namespace ostrel
