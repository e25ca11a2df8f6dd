#include "application/shared/dialog_sheet.h"

#include "application/theme/ostrel_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

DialogSheet::DialogSheet(const QString& title, QWidget* parent) : Sheet(parent), m_title(title) {
    setObjectName(QStringLiteral("dialogSheet"));
    setAccessibleName(title);
    // A decision is made by its buttons, not by a stray click beside it.
    setClosesOnClickBeside(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    OstrelTypography::apply(heading, OstrelTheme::current().text.headlineSmall);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(4);
    layout->addLayout(m_body);
    m_actions = new QHBoxLayout;
    m_actions->addStretch(1);
    layout->addLayout(m_actions);
}

QPushButton* DialogSheet::addAction(const QString& text, WidgetRole role, bool isDefault) {
    auto* button = new QPushButton(text, this);
    button->setAccessibleName(text);
    setRole(button, role);
    m_actions->addWidget(button);
    if (isDefault) {
        // The sheet opens with the keyboard on it, so Enter answers as before.
        m_default = button;
        setFocusProxy(button);
    }
    return button;
}

void DialogSheet::keyPressEvent(QKeyEvent* event) {
    // Reached only when the focused control left Enter unused (a radio row, a label).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier && m_default && m_default->isEnabled()) {
        m_default->click();
        return event->accept();
    }
    Sheet::keyPressEvent(event);
}

}  // namespace ostrel
