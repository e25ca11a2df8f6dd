/*
 * Builds a two-button question and turns its outcome into one bool for the caller.
 */
#include "application/shared/confirm_dialog.h"

#include <QPushButton>

#include "application/theme/ostrel_theme.h"

namespace ostrel {

ConfirmDialog::ConfirmDialog(const QString& title, const QString& confirm, QWidget* anchor)
    : DialogSheet(title), m_anchor(anchor) {
    setObjectName(QStringLiteral("confirmDialog"));
    QPushButton* no = addAction(kCancel, WidgetRole::TextButton);
    // The confirming button is the default, so a plain Enter confirms.
    QPushButton* yes = addAction(confirm, WidgetRole::FilledButton, true);
    connect(no, &QPushButton::clicked, this, [this] { answer(false); });
    connect(yes, &QPushButton::clicked, this, [this] { answer(true); });
}

void ConfirmDialog::ask(std::function<void(bool)> answer) {
    openSheet<bool>(m_anchor, this, [answer = std::move(answer)](std::optional<bool> yes) {
        // A sheet that closes without an answer arrives here as an empty optional and counts as
        // no.
        if (answer) answer(yes.value_or(false));
    });
}

}  // namespace ostrel
