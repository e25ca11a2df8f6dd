/*
 * Builds a one-line text prompt and passes its result to a callback at most once. Closing the
 * dialog reaches `deliver` through `finished`, and destroying it unclosed reaches it through the
 * destructor; the first call empties the stored callback, so a later one does nothing. The
 * awaitable overload wraps the callback one and resumes its caller once that callback has run.
 */
#include "application/shared/text_prompt_dialog.h"

#include "common/completer.h"
#include "application/shared/case_validator.h"
#include "application/theme/ostrel_theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

TextPromptDialog::TextPromptDialog(const QString& initial, Answer answer, QWidget* parent)
    : QDialog(parent), m_answer(std::move(answer)) {
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(360);

    const OstrelTheme& theme = OstrelTheme::current();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto* title = new QLabel(kTitle, this);
    OstrelTypography::apply(title, theme.text.titleLarge);
    layout->addWidget(title);

    m_field = new QLineEdit(initial, this);
    m_field->setPlaceholderText(kHint);
    m_field->setValidator(new CaseValidator(CaseValidator::Mode::Sentence, m_field));
    layout->addWidget(m_field);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(kCancel, this);
    setRole(cancel, WidgetRole::TextButton);
    // Push buttons in a dialog are auto-default, so a focused Cancel would take over Enter; with
    // this off, Enter stays with Save.
    cancel->setAutoDefault(false);
    auto* save = new QPushButton(kSave, this);
    setRole(save, WidgetRole::FilledButton);
    save->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [this](int result) {
        // Saving an empty field gives an optional that holds an empty string, which is not the
        // same as the `nullopt` of a cancelled prompt.
        deliver(result == QDialog::Accepted ? std::optional<QString>(m_field->text()) : std::nullopt);
    });
    m_field->setFocus(Qt::OtherFocusReason);
}

// Covers a dialog deleted by its parent without closing; after a normal close the callback is
// already gone.
TextPromptDialog::~TextPromptDialog() { deliver(std::nullopt); }

void TextPromptDialog::deliver(std::optional<QString> result) {
    if (!m_answer) return;
    if (!QCoreApplication::instance()) {
        m_answer = nullptr;  // the program is ending: nobody waits any more
        return;
    }
    // Answered from the event loop, never from inside a signal or a destructor.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [answer = std::move(m_answer), result] { answer(result); },
        Qt::QueuedConnection);
    // A moved-from `std::function` has an unspecified state, so it is cleared explicitly for the
    // check at the top to hold.
    m_answer = nullptr;
}

TextPromptDialog* promptForText(QWidget* parent, const QString& initial, TextPromptDialog::Answer answer) {
    auto* dialog = new TextPromptDialog(initial, std::move(answer), parent);
    // `open` returns at once, and the dialog deletes itself on close, so the returned pointer is
    // good only until then.
    dialog->open();
    return dialog;
}

QCoro::Task<std::optional<QString>> promptForText(QWidget* parent, QString initial) {
    // Shared by the coroutine frame and the callback, so neither depends on the other's lifetime.
    auto answered = std::make_shared<Completer<std::optional<QString>>>();
    promptForText(parent, initial, [answered](std::optional<QString> text) { answered->complete(std::move(text)); });
    co_return co_await *answered;
}

}  // namespace ostrel
