/*
 * Builds a password form whose button and Enter key both end in submit(). That method checks the
 * input, turns it into a secret, wipes the fields and only then answers the sheet. A rejected
 * input leaves the dialog open with its fields untouched, so the user can correct it. The
 * confirmation field exists only when adding, and the code that handles it depends on that.
 */
#include "application/features/access/view/password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/shared/obscured_field.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

PasswordDialog::PasswordDialog(bool adding, const QString& noun, QWidget* parent) : Sheet(parent), m_adding(adding) {
    setObjectName(QStringLiteral("passwordDialog"));
    const OstrelTheme& theme = OstrelTheme::current();
    const QString title = adding ? QStringLiteral("New ") + noun : QStringLiteral("Enter the ") + noun;
    setAccessibleName(title);
    QVBoxLayout* layout = titledColumn(title);
    // Only the first letter is raised, so "password" becomes "Password" and the rest of the noun
    // keeps its case.
    const QString label = noun.left(1).toUpper() + noun.mid(1);
    m_field = new ObscuredField(QString(), label, true, this);
    m_field->lineEdit()->setAccessibleName(label);
    m_field->lineEdit()->setText(roomForTypedText());
    layout->addWidget(m_field);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    OstrelTypography::apply(m_error, theme.text.bodySmall.withTone(Tone::Danger));
    m_error->hide();
    layout->addWidget(m_error);
    // Enter submits from the last field alone: the confirmation when adding, otherwise the single
    // field. When adding, Enter in the first field is not connected to submit().
    if (adding) {
        m_confirmation = new ObscuredField(QString(), kConfirm, false, this);
        m_confirmation->lineEdit()->setAccessibleName(kConfirm);
        m_confirmation->lineEdit()->setText(roomForTypedText());
        layout->addWidget(m_confirmation);
        connect(m_confirmation, &ObscuredField::submitted, this, &PasswordDialog::submit);
    } else {
        connect(m_field, &ObscuredField::submitted, this, &PasswordDialog::submit);
    }
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(kCancel, this);
    setRole(cancel, WidgetRole::TextButton);
    actions->addWidget(cancel);
    m_action = new QPushButton(adding ? QStringLiteral("Add") : QStringLiteral("Remove"), this);
    setRole(m_action, WidgetRole::FilledButton);
    actions->addWidget(m_action);
    layout->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);
    connect(m_action, &QPushButton::clicked, this, &PasswordDialog::submit);
}

// isHidden() reports the label's own hide() and show() state, so the result is right even while
// the dialog itself is not on screen, where isVisible() would be false.
QString PasswordDialog::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

void PasswordDialog::submit() {
    // Declared outside the block so that it outlives the plain text, whose local copy ends with
    // the block, before the fields are wiped.
    TypedCode secret;
    {
        const QString text = m_field->text();
        if (text.isEmpty()) return;
        // m_adding has to be tested first, since m_confirmation is null when removing.
        if (m_adding && m_confirmation->text() != text) {
            m_error->setText(kMismatch);
            m_error->show();
            return;
        }
        secret = std::make_shared<const crypto::PasswordSecret>(typedSecretOf(text));
    }
    // The fields are the text's only holders now: zeroed before the sheet goes.
    wipeTypedField(*m_field->lineEdit());
    if (m_confirmation) wipeTypedField(*m_confirmation->lineEdit());
    answer(std::move(secret));
}

QCoro::Task<std::optional<TypedCode>> showPasswordDialog(QWidget* anchor, bool adding, QString noun) {
    return showSheet<TypedCode>(anchor, new PasswordDialog(adding, noun));
}

}  // namespace ostrel
