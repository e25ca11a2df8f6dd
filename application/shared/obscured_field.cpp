/*
 * Builds a password entry from a line edit with a trailing action that switches its echo mode.
 * m_obscured is the state that toggle flips; refreshToggle then derives the icon and wording from
 * it, so they describe what the next press will do.
 */
#include "application/shared/obscured_field.h"

#include "application/theme/material_icons.h"
#include "application/theme/ostrel_theme.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ostrel {

ObscuredField::ObscuredField(const QString& hint, const QString& label, bool autofocus, QWidget* parent)
    : QWidget(parent), m_autofocus(autofocus) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!label.isEmpty()) {
        m_label = new QLabel(label, this);
        OstrelTypography::apply(m_label, OstrelTheme::current().text.labelMedium);
        layout->addWidget(m_label);
    }
    m_edit = new QLineEdit(this);
    m_edit->setPlaceholderText(hint);
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // The label exists only when its text is not empty, and can be tied to the edit only once that
    // is created.
    if (m_label) m_label->setBuddy(m_edit);
    // Starts without an icon or text; refreshToggle fills both in at the end of the constructor.
    m_toggle = m_edit->addAction(QIcon(), QLineEdit::TrailingPosition);
    connect(m_toggle, &QAction::triggered, this, &ObscuredField::toggle);
    connect(m_edit, &QLineEdit::returnPressed, this, [this] { emit submitted(m_edit->text()); });
    layout->addWidget(m_edit);
    setFocusProxy(m_edit);
    refreshToggle();
}

QString ObscuredField::text() const { return m_edit->text(); }

void ObscuredField::toggle() {
    const int cursor = m_edit->cursorPosition();
    const int selectionStart = m_edit->selectionStart();
    const int selectionLength = m_edit->selectionLength();
    m_obscured = !m_obscured;
    m_edit->setEchoMode(m_obscured ? QLineEdit::Password : QLineEdit::Normal);
    // setSelection places the caret itself, and a setCursorPosition after it would drop the
    // selection, so just one of them runs.
    if (selectionLength > 0) {
        m_edit->setSelection(selectionStart, selectionLength);
    } else {
        m_edit->setCursorPosition(cursor);
    }
    refreshToggle();
}

void ObscuredField::refreshToggle() {
    const char32_t icon = m_obscured ? MaterialIcons::kVisibility : MaterialIcons::kVisibilityOff;
    m_toggle->setIcon(MaterialIcons::icon(icon, Tone::Muted));
    m_toggle->setToolTip(m_obscured ? kShow : kHide);
    m_toggle->setText(m_obscured ? kShow : kHide);
}

void ObscuredField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Autofocus applies to the first show alone, so showing the field again later does not pull
    // the focus back.
    if (m_shownOnce) return;
    m_shownOnce = true;
    if (m_autofocus) m_edit->setFocus(Qt::OtherFocusReason);
}


}  // namespace ostrel
