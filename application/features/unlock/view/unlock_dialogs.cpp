/*
 * Builds the two questions of the unlock flow from one shared frame and one shared row of buttons.
 * Neither dialog acts on the answer: it ends as accepted or rejected, and whoever opened it reads
 * the result.
 */
#include "application/features/unlock/view/unlock_dialogs.h"

#include "application/shared/centred_column.h"
#include "application/theme/ostrel_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

namespace {

// The layout belongs to the dialog, and what is added to it becomes the dialog's child, so nothing
// here is deleted by hand.
QVBoxLayout* frame(QDialog& dialog, const QString& title) {
    dialog.setWindowTitle(title);
    dialog.setMinimumWidth(380);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    QLabel* heading = styledLabel(title, OstrelTheme::current().text.headlineSmall);
    heading->setAlignment(Qt::AlignLeft);
    layout->addWidget(heading);
    return layout;
}

// Returns the confirming button so that the caller can hold it back until a condition is met.
QPushButton* actionRow(QDialog& dialog, QVBoxLayout* layout, const QString& cancel, const QString& confirm) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(cancel);
    setRole(no, WidgetRole::TextButton);
    auto* yes = new QPushButton(confirm);
    setRole(yes, WidgetRole::FilledButton);
    // Without this QDialog could make one of the buttons its default, and Enter in a text field
    // would press it.
    no->setAutoDefault(false);
    yes->setAutoDefault(false);
    row->addWidget(no);
    row->addWidget(yes);
    layout->addLayout(row);
    QObject::connect(no, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(yes, &QPushButton::clicked, &dialog, &QDialog::accept);
    return yes;
}

}  // namespace

OpenVaultDialog::OpenVaultDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("openVaultDialog"));
    QVBoxLayout* layout = frame(*this, kTitle);
    actionRow(*this, layout, kCancel, kOpen);
}

// " START OVER " passes; "start over" and a phrase with two spaces between the words do not.
bool StartOverDialog::accepts(const QString& typed) { return typed.trimmed() == kPhrase; }

StartOverDialog::StartOverDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("startOverDialog"));
    QVBoxLayout* layout = frame(*this, kTitle);
    const OstrelTypography& text = OstrelTheme::current().text;
    for (const QString& line : {kWarning, kPrompt}) {
        QLabel* label = styledLabel(line, text.bodyMedium);
        label->setAlignment(Qt::AlignLeft);
        layout->addWidget(label);
    }
    m_field = new QLineEdit;
    m_field->setPlaceholderText(kPhrase);
    layout->addWidget(m_field);
    m_confirm = actionRow(*this, layout, kCancel, kConfirm);
    // textChanged is not sent for the text a field starts with, so the empty field's state is set
    // by hand.
    m_confirm->setEnabled(false);
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString& typed) { m_confirm->setEnabled(accepts(typed)); });
    m_field->setFocus();
}

}  // namespace ostrel
