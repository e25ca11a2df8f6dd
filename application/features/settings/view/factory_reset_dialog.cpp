/*
 * Asks for a typed confirmation word and the master password, then runs the reset function it was
 * given. submit() checks the input and starts run(), which awaits the reply and either answers the
 * sheet with it or shows an error and lets the user try again. setBusy() decides which controls
 * are usable, from m_busy and the confirmation text, so changes to either go through it.
 */
#include "application/features/settings/view/factory_reset_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "application/core/async/detach.h"
#include "application/data/repositories/guess_lockout.h"
#include "application/shared/profile_widgets.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

FactoryResetDialog::FactoryResetDialog(Reset reset, QWidget* parent) : Sheet(parent), m_reset(std::move(reset)) {
    setObjectName(QStringLiteral("factoryResetDialog"));
    setAccessibleName(kTitle);
    const OstrelTheme& theme = OstrelTheme::current();
    QVBoxLayout* layout = titledColumn(kTitle);
    auto* text = new QLabel(kText, this);
    text->setWordWrap(true);
    OstrelTypography::apply(text, theme.text.bodyMedium);
    layout->addWidget(text);

    m_confirm = new QLineEdit(this);
    m_confirm->setPlaceholderText(kConfirmLabel);
    m_confirm->setAccessibleName(kConfirmLabel);
    // Only a hint to on-screen keyboards: lower case can still be entered, and confirms() accepts
    // it.
    m_confirm->setInputMethodHints(Qt::ImhUppercaseOnly);
    layout->addWidget(m_confirm);
    m_password = new QLineEdit(this);
    m_password->setPlaceholderText(kPasswordLabel);
    m_password->setAccessibleName(kPasswordLabel);
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    OstrelTypography::apply(m_error, theme.text.bodySmall.withTone(Tone::Danger));
    m_error->hide();
    layout->addWidget(m_error);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    m_cancel = new QPushButton(kCancel, this);
    setRole(m_cancel, WidgetRole::TextButton);
    actions->addWidget(m_cancel);
    m_spinner = new BusyRing(20, this);
    m_spinner->hide();
    actions->addWidget(m_spinner);
    m_erase = new QPushButton(kErase, this);
    m_erase->setAccessibleName(kErase);
    setRole(m_erase, WidgetRole::FilledButton);
    setDanger(m_erase);
    actions->addWidget(m_erase);
    layout->addLayout(actions);

    connect(m_cancel, &QPushButton::clicked, this, &Sheet::dismiss);
    connect(m_erase, &QPushButton::clicked, this, &FactoryResetDialog::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &FactoryResetDialog::submit);
    // Passes the current state back in, just to work out again whether the erase button is enabled
    // as the word is typed.
    connect(m_confirm, &QLineEdit::textChanged, this, [this] { setBusy(m_busy); });
    setBusy(false);
}

// With "background photos" and "attached files" left behind, the text is kIncomplete followed by "
// Not erased: background photos, attached files." An empty list falls back on the outcome alone.
QString FactoryResetDialog::doneText(const FactoryResetReply& reply) {
    if (reply.leftBehind.empty()) return reply.outcome == FactoryResetOutcome::reset ? kDone : kIncomplete;
    QStringList names;
    for (const std::string& what : reply.leftBehind) names << QString::fromStdString(what);
    return kIncomplete + QStringLiteral(" Not erased: ") + names.join(QStringLiteral(", ")) + QStringLiteral(".");
}

// Case and outer spaces do not matter: " reset " passes, "res et" does not.
bool FactoryResetDialog::confirms(const QString& typed) { return typed.trimmed().toUpper() == QStringLiteral("RESET"); }

// isHidden() tells whether the label itself was hidden, so an error that is set is reported even
// while the dialog is not on screen.
QString FactoryResetDialog::error() const { return m_error->isHidden() ? QString() : m_error->text(); }

void FactoryResetDialog::showEvent(QShowEvent* event) {
    Sheet::showEvent(event);
    // Focus is set on the next pass of the event loop, once the show event has been handled. With
    // the field as context, the call is dropped if the field is deleted first.
    QTimer::singleShot(0, m_confirm, [field = QPointer<QLineEdit>(m_confirm)] {
        if (field) field->setFocus();
    });
}

void FactoryResetDialog::setBusy(bool busy) {
    m_busy = busy;
    m_confirm->setEnabled(!busy);
    m_password->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    // Leaving the busy state does not enable erasing by itself; the word must still be there.
    m_erase->setEnabled(!busy && confirms(m_confirm->text()));
    m_erase->setText(busy ? QString() : kErase);
    m_spinner->setVisible(busy);
}

// An empty text clears the error: the label is hidden and the password field loses its error mark.
void FactoryResetDialog::setError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
    setFieldError(m_password, !text.isEmpty());
}

void FactoryResetDialog::submit() {
    if (m_busy) return;
    // Checked again although the button is disabled without the word, because Return in the
    // password field comes here directly.
    if (!confirms(m_confirm->text())) {
        setError(kTypeReset);
        return;
    }
    if (m_password->text().isEmpty()) {
        setError(kEnterPassword);
        return;
    }
    setError(QString());
    setBusy(true);
    detach(this, run(m_password->text().toStdString()));
}

QCoro::Task<> FactoryResetDialog::run(std::string password) {
    QPointer<FactoryResetDialog> self(this);
    // The copy keeps the function object, and whatever it captured, alive until the reset has
    // ended, even if the dialog is deleted during the await.
    Reset reset = m_reset;
    QCoro::Task<FactoryResetReply> resetting = reset(std::move(password));
    const FactoryResetReply reply = co_await std::move(resetting);
    // No member may be touched after the await unless the dialog still exists.
    if (!self) co_return;
    switch (reply.outcome) {
        case FactoryResetOutcome::reset:
        // An incomplete reset is answered as well, not offered for another try: the device has
        // been reset, and the caller uses doneText() to tell what was left.
        case FactoryResetOutcome::incomplete: answer(reply); co_return;
        case FactoryResetOutcome::lockedOut:
            // The fields are enabled again, so the user can try once more when the reported time
            // is over.
            setBusy(false);
            setError(QString::fromStdString(GuessLockedOut::message(reply.lockedForMs)));
            co_return;
        case FactoryResetOutcome::refused: break;
    }
    setBusy(false);
    setError(kWrongPassword);
}

}  // namespace ostrel
