#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/features/settings/controller/factory_reset.h"
#include "application/shared/sheet_host.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

// Asks for the word RESET and the master password before the device is erased. Answers
// the reset's reply once the device was reset (completely or not); dismissing it (also by
// a click beside it) answers nothing.
class FactoryResetDialog : public Sheet {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Factory reset this device?");
    static inline const QString kText = QStringLiteral(
        "This erases the vault, this device's key, any biometric unlock and its sync identity — everything, "
        "permanently. It only affects this device; your other devices keep their own copies.");
    static inline const QString kConfirmLabel = QStringLiteral("Type RESET to confirm");
    static inline const QString kPasswordLabel = QStringLiteral("Master password");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kErase = QStringLiteral("Erase everything");
    static inline const QString kTypeReset = QStringLiteral("Type RESET to confirm.");
    static inline const QString kEnterPassword = QStringLiteral("Enter your master password.");
    static inline const QString kWrongPassword = QStringLiteral("That is not the master password.");

    static inline const QString kIncomplete =
        QStringLiteral("This device was reset, but some of its data could not be erased.");
    static inline const QString kDone = QStringLiteral("This device has been reset.");

    using Reset = std::function<QCoro::Task<FactoryResetReply>(std::string password)>;

    explicit FactoryResetDialog(Reset reset, QWidget* parent = nullptr);

    QLineEdit* confirmField() const { return m_confirm; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* eraseButton() const { return m_erase; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString error() const;
    bool isBusy() const { return m_busy; }
    void submit();

    // What the user reads once the device was reset: done, or what could not be erased.
    static QString doneText(const FactoryResetReply& reply);

    // The confirmation as typed counts when, trimmed and upper-cased, it is "RESET".
    static bool confirms(const QString& typed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setBusy(bool busy);
    void setError(const QString& text);
    QCoro::Task<> run(std::string password);

    Reset m_reset;
    QLineEdit* m_confirm = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_erase = nullptr;
    QWidget* m_spinner = nullptr;
    bool m_busy = false;
};

}  // namespace ostrel
