#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QString>

#include "application/shared/sheet_host.h"
#include "crypto/vault/unlock_secret.h"

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

class QLabel;
class QProgressBar;
class QPushButton;

namespace ostrel {

class ObscuredField;

// The sheet in which the user sets, changes or clears the removal password. Save checks
// that the new password was typed the same twice before anything is called; the current
// password is asked for only when one was set as the sheet opened.
class RemovalPasswordSheet final : public Sheet {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Removal password");
    static inline const QString kExplanation = QStringLiteral(
        "Asked for before a device can be removed from the account. It is shared across your linked devices. "
        "Recommended, but optional.");
    static inline const QString kCurrent = QStringLiteral("Current removal password");
    static inline const QString kNew = QStringLiteral("New removal password");
    static inline const QString kNewHint = QStringLiteral("Leave empty to require none");
    static inline const QString kConfirm = QStringLiteral("Confirm new password");
    static inline const QString kNoneNote = QStringLiteral("With no password set, a device can be removed without one.");
    static inline const QString kSave = QStringLiteral("Save");
    static inline const QString kMismatch = QStringLiteral("The new passwords do not match.");
    static inline const QString kWrongCurrent = QStringLiteral("The current removal password is incorrect.");
    static inline const QString kCouldNotSave = QStringLiteral("Could not save the removal password: ");

    // Stores the new password; the old one is given only when one was set. Both travel as
    // self-wiping secrets, so no frame they pass through keeps their text.
    using Save = std::function<QCoro::Task<void>(crypto::PasswordSecret newPassword,
                                                 std::optional<crypto::PasswordSecret> oldPassword)>;

    RemovalPasswordSheet(bool alreadySet, Save save, QWidget* parent = nullptr);

    ObscuredField* currentField() const { return m_current; }
    ObscuredField* newField() const { return m_new; }
    ObscuredField* confirmField() const { return m_confirm; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* errorLabel() const { return m_error; }
    bool isSaving() const { return m_saving; }

    // What the Save button runs.
    QCoro::Task<void> submit();

private:
    void showError(const QString& text);
    void setSaving(bool saving);

    bool m_alreadySet = false;
    Save m_saveFn;
    ObscuredField* m_current = nullptr;
    ObscuredField* m_new = nullptr;
    ObscuredField* m_confirm = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_save = nullptr;
    QProgressBar* m_busy = nullptr;
    bool m_saving = false;
};

// Opens the sheet over `anchor`'s window; completes when it closes.
QCoro::Task<void> showRemovalPasswordSheet(QWidget* anchor, bool alreadySet, RemovalPasswordSheet::Save save);

}  // namespace ostrel
