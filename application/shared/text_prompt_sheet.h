#pragma once

#include "application/shared/sheet_host.h"

#include <QString>

#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

class QLineEdit;

namespace ostrel {

// A one-line text sheet ("Device name"): "Cancel", Esc or a click beside it answers
// nothing; "Save" or Enter answers the text exactly as typed, possibly empty.
class TextPromptSheet : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Device name");
    static inline const QString kHint = QStringLiteral("e.g. Brave Otter");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kSave = QStringLiteral("Save");

    explicit TextPromptSheet(const QString& initial, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }

private:
    QLineEdit* m_field = nullptr;
};

// Opens the prompt on the sheet layer of `anchor`'s window and completes with its answer:
// the text on "Save", nothing otherwise (also when `anchor` goes away first). The caller
// checks that its screen is still shown once it resumes (`whileAlive`).
QCoro::Task<std::optional<QString>> promptForText(QWidget* anchor, QString initial);

}  // namespace ostrel
