#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

class QLineEdit;

namespace ostrel {

// A one-line text dialog ("Device name"): "Cancel" or closing it answers nothing,
// "Save" or Enter answers the text exactly as typed, possibly empty. Opened window-modal
// without a nested event loop.
class TextPromptDialog : public QDialog {
    Q_OBJECT

public:
    using Answer = std::function<void(std::optional<QString>)>;

    static inline const QString kTitle = QStringLiteral("Device name");
    static inline const QString kHint = QStringLiteral("e.g. Brave Otter");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kSave = QStringLiteral("Save");

    TextPromptDialog(const QString& initial, Answer answer, QWidget* parent);
    ~TextPromptDialog() override;

    QLineEdit* field() const { return m_field; }

private:
    void deliver(std::optional<QString> result);

    QLineEdit* m_field = nullptr;
    Answer m_answer;
};

// Opens the prompt over `parent` and returns at once; `answer` runs exactly once, from
// the event loop, with the text on "Save" or nothing otherwise (also when `parent` goes
// away first). Returns the open dialog.
TextPromptDialog* promptForText(QWidget* parent, const QString& initial, TextPromptDialog::Answer answer);

// The same as an operation to await. The caller checks that its screen is still shown
// once it resumes.
QCoro::Task<std::optional<QString>> promptForText(QWidget* parent, QString initial);

}  // namespace ostrel
