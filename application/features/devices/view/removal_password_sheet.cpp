/*
 * Lays out a password form and runs its one action, a save function handed in by the caller.
 * submit() compares the two typed entries, wraps the texts as secrets and awaits the save, while
 * m_saving keeps a second one from starting. A failure leaves the sheet open with its reason in
 * the error label; success answers the sheet with true. showRemovalPasswordSheet() waits for the
 * sheet to close, however that happens.
 */
#include "application/features/devices/view/removal_password_sheet.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/data/sync/membership_service.h"
#include "application/shared/obscured_field.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

RemovalPasswordSheet::RemovalPasswordSheet(bool alreadySet, Save save, QWidget* parent)
    : Sheet(parent), m_alreadySet(alreadySet), m_saveFn(std::move(save)) {
    setObjectName(QStringLiteral("removalPasswordSheet"));
    const OstrelTheme& theme = OstrelTheme::current();
    QVBoxLayout* layout = titledColumn(kTitle);
    auto* explanation = new QLabel(kExplanation, this);
    explanation->setWordWrap(true);
    OstrelTypography::apply(explanation, theme.text.bodyMedium.withTone(Tone::Muted));
    layout->addWidget(explanation);

    // Without a password set, m_current stays null, so submit() tests the same flag before it
    // reads the field.
    if (m_alreadySet) {
        m_current = new ObscuredField(QString(), kCurrent, false, this);
        m_current->lineEdit()->setAccessibleName(kCurrent);
        layout->addWidget(m_current);
    }
    m_new = new ObscuredField(kNewHint, kNew, !m_alreadySet, this);
    m_new->lineEdit()->setAccessibleName(kNew);
    layout->addWidget(m_new);
    m_confirm = new ObscuredField(QString(), kConfirm, false, this);
    m_confirm->lineEdit()->setAccessibleName(kConfirm);
    layout->addWidget(m_confirm);

    auto* noneNote = new QLabel(kNoneNote, this);
    noneNote->setWordWrap(true);
    OstrelTypography::apply(noneNote, theme.text.bodyMedium.withTone(Tone::Muted));
    layout->addWidget(noneNote);
    // The note starts out visible because the field starts empty, and this signal comes only with
    // later edits.
    connect(m_new->lineEdit(), &QLineEdit::textChanged, noneNote,
            [noneNote](const QString& text) { noneNote->setVisible(text.isEmpty()); });

    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setAccessibleName(QStringLiteral("Removal password error"));
    OstrelTypography::apply(m_error, theme.text.bodyMedium.withTone(Tone::Danger));
    m_error->hide();
    layout->addWidget(m_error);

    m_save = new QPushButton(kSave, this);
    m_save->setAccessibleName(kSave);
    setRole(m_save, WidgetRole::FilledButton);
    layout->addWidget(m_save);
    m_busy = new QProgressBar(this);
    // A range of 0 to 0 makes Qt show a moving busy bar instead of a percentage.
    m_busy->setRange(0, 0);
    m_busy->setMaximumHeight(4);
    m_busy->setTextVisible(false);
    m_busy->hide();
    layout->addWidget(m_busy);

    connect(m_save, &QPushButton::clicked, this, [this] { detach(this, submit()); });
}

// An empty text hides the label, which is how submit() clears the error of an earlier try.
void RemovalPasswordSheet::showError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

void RemovalPasswordSheet::setSaving(bool saving) {
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_save->setText(saving ? QString() : kSave);
    m_busy->setVisible(saving);
}

QCoro::Task<void> RemovalPasswordSheet::submit() {
    if (m_saving) co_return;
    // Two empty entries are equal and pass, so an empty new password does reach the save function.
    if (m_new->text() != m_confirm->text()) {
        showError(kMismatch);
        co_return;
    }
    // The sheet may be destroyed while the save is awaited, so members are touched afterwards only
    // if this pointer is still set.
    QPointer<RemovalPasswordSheet> self(this);
    setSaving(true);
    showError(QString());
    std::optional<crypto::PasswordSecret> old;
    if (m_alreadySet) old.emplace(m_current->text().toStdString());
    try {
        // The call itself stands inside the try, so an exception thrown before there is a task is
        // reported like one from the awaited save.
        QCoro::Task<void> saving = m_saveFn(crypto::PasswordSecret(m_new->text().toStdString()), std::move(old));
        co_await std::move(saving);
    } catch (const RemovalPasswordMismatch&) {
        if (self) {
            // The typed texts stay in their fields, so the user can correct one and press Save
            // again.
            setSaving(false);
            showError(kWrongCurrent);
        }
        co_return;
    } catch (const std::exception& error) {
        if (self) {
            setSaving(false);
            showError(kCouldNotSave + QString::fromStdString(error.what()));
        }
        co_return;
    }
    if (self) answer(true);
}

QCoro::Task<void> showRemovalPasswordSheet(QWidget* anchor, bool alreadySet, RemovalPasswordSheet::Save save) {
    // The result is dropped: a saved sheet and a dismissed one look the same to the caller.
    QCoro::Task<std::optional<bool>> showing =
        showSheet<bool>(anchor, new RemovalPasswordSheet(alreadySet, std::move(save)));
    co_await std::move(showing);
}

}  // namespace ostrel
