/*
 * Builds a window-modal question whose two buttons end in QDialog's accept or reject, and reports
 * either through the single finished signal. Content is added to body() after construction, then
 * ask() connects the callback and opens the dialog.
 */
#include "application/features/vault/view/confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/theme/ostrel_theme.h"

namespace ostrel {

ConfirmDialog::ConfirmDialog(const QString& title, const QString& confirm, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("confirmDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(360);
    // The dialog is deleted when it closes, so it must be created with new and not be used after
    // the answer.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto* heading = new QLabel(title);
    OstrelTypography::apply(heading, OstrelTheme::current().text.headlineSmall);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto* body = new QVBoxLayout;
    body->setSpacing(4);
    layout->addLayout(body);
    m_body = body;
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* no = new QPushButton(kCancel);
    setRole(no, WidgetRole::TextButton);
    auto* yes = new QPushButton(confirm);
    setRole(yes, WidgetRole::FilledButton);
    // Otherwise Cancel would take over as the default button whenever it gets the focus.
    no->setAutoDefault(false);
    yes->setDefault(true);  // Enter confirms
    row->addWidget(no);
    row->addWidget(yes);
    layout->addLayout(row);
    connect(no, &QPushButton::clicked, this, &QDialog::reject);
    connect(yes, &QPushButton::clicked, this, &QDialog::accept);
}

// Returns at once; the answer arrives later from the event loop. Call it once per dialog, since
// another call would add a second connection. An empty callback is allowed.
void ConfirmDialog::ask(std::function<void(bool)> answer) {
    connect(this, &QDialog::finished, this, [answer = std::move(answer)](int result) {
        if (answer) answer(result == QDialog::Accepted);
    });
    setWindowModality(Qt::WindowModal);
    open();
}

}  // namespace ostrel
