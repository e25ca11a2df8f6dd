/*
 * Builds a one-line text prompt as a sheet and offers it as an awaitable. Save and Enter pass the
 * field's text to `answer`, Cancel goes to `dismiss`, and `showSheet` supplies the optional the
 * caller awaits.
 */
#include "application/shared/text_prompt_sheet.h"

#include "application/shared/case_validator.h"
#include "application/theme/ostrel_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace ostrel {

TextPromptSheet::TextPromptSheet(const QString& initial, QWidget* parent) : Sheet(parent) {
    setObjectName(QStringLiteral("textPrompt"));
    QVBoxLayout* layout = titledColumn(kTitle, 16);

    m_field = new QLineEdit(initial, this);
    m_field->setPlaceholderText(kHint);
    m_field->setAccessibleName(kTitle);
    m_field->setValidator(new CaseValidator(CaseValidator::Mode::Sentence, m_field));
    layout->addWidget(m_field);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* cancel = new QPushButton(kCancel, this);
    setRole(cancel, WidgetRole::TextButton);
    auto* save = new QPushButton(kSave, this);
    setRole(save, WidgetRole::FilledButton);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);

    connect(cancel, &QPushButton::clicked, this, &Sheet::dismiss);
    // An empty field is still an answer, distinct from dismissing the sheet.
    connect(save, &QPushButton::clicked, this, [this] { answer(m_field->text()); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { answer(m_field->text()); });
}

QCoro::Task<std::optional<QString>> promptForText(QWidget* anchor, QString initial) {
    // Not a coroutine itself: the sheet is built during the call, and the task of `showSheet` is
    // returned as it is.
    return showSheet<QString>(anchor, new TextPromptSheet(initial));
}

}  // namespace ostrel
