#pragma once

#include <QString>

#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/shared/sheet_host.h"
#include "application/shared/typed_text.h"

class QLabel;
class QPushButton;

namespace ostrel {

class ObscuredField;

// Reads a password: when adding, twice ("Confirm"); when removing, once. Answers the text
// as typed (never trimmed); "Cancel" or dismissing answers nothing.
class PasswordDialog : public Sheet {
    Q_OBJECT

public:
    static inline const QString kConfirm = QStringLiteral("Confirm");
    static inline const QString kMismatch = QStringLiteral("Those did not match.");
    static inline const QString kCancel = QStringLiteral("Cancel");

    PasswordDialog(bool adding, const QString& noun, QWidget* parent = nullptr);

    ObscuredField* field() const { return m_field; }
    ObscuredField* confirmation() const { return m_confirmation; }
    QPushButton* actionButton() const { return m_action; }
    QString error() const;
    void submit();

private:
    bool m_adding;
    ObscuredField* m_field = nullptr;
    ObscuredField* m_confirmation = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_action = nullptr;
};

// The typed password as the self-wiping secret; the fields are zeroed as it is answered.
QCoro::Task<std::optional<TypedCode>> showPasswordDialog(QWidget* anchor, bool adding, QString noun);

}  // namespace ostrel
