#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "link/rendezvous/connect_ladder.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ostrel {

// The stages of a pairing run that show progress or ask for something, each built from
// plain values and the actions it offers; the pairing view picks one per phase.

// Work under way: a moving bar, the message under it, and "Cancel" when backing out is
// possible.
class BusyStage : public QWidget {
    Q_OBJECT
public:
    BusyStage(const QString& message, std::function<void()> onCancel, QWidget* parent = nullptr);
};

// The new device's automatic search: one row per way it tries, with how that way fares.
class AttemptsStage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Connecting to your other device\u2026");
    static inline const QString kQr = QStringLiteral("Connect with a QR code");
    static inline const QString kTrying = QStringLiteral("Trying\u2026");
    static inline const QString kUnavailable = QStringLiteral("Unavailable");
    static inline const QString kConnected = QStringLiteral("Connected");

    struct Row {
        char32_t icon = 0;
        QString label;
        link::ConnectStatus status = link::ConnectStatus::trying;
    };

    static QString statusText(link::ConnectStatus status);

    // `title`: the reconnect message during a retry, else empty for the usual title.
    AttemptsStage(const QString& title, const std::vector<Row>& rows, std::function<void()> onQr,
                  std::function<void()> onCancel, QWidget* parent = nullptr);
};

// The new device shows the code to type into the other one.
class ShowCodeStage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Enter this code on your other device");
    static inline const QString kWaiting = QStringLiteral("Waiting for your other device\u2026");
    static QString textFor(const std::optional<QString>& peerName);

    ShowCodeStage(const QString& code, const std::optional<QString>& peerName, std::function<void()> onCancel,
                  QWidget* parent = nullptr);
};

// The adding device asks for the code the new device shows. Enter submits; a code that
// does not match leaves the stage with its message, ready for another try.
class EnterCodeStage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Enter the code");
    static inline const QString kHint = QStringLiteral("Code");
    static inline const QString kSubmit = QStringLiteral("Copy vault to this device");
    static inline const QString kSubmitting = QStringLiteral("Copying\u2026");
    static inline const QString kMismatch =
        QStringLiteral("That code did not match. Check the new device and try again.");
    static QString textFor(const std::optional<QString>& peerName);
    static QString warningFor(const std::optional<QString>& peerName);

    // True when the code matched.
    using Submit = std::function<QCoro::Task<bool>(QString code)>;

    EnterCodeStage(const std::optional<QString>& peerName, Submit submit, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QString error() const;
    bool isSubmitting() const { return m_submitting; }
    QCoro::Task<void> submit();

private:
    void setSubmitting(bool submitting);

    Submit m_submit;
    QLineEdit* m_field = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_button = nullptr;
    bool m_submitting = false;
};

// The new device holds the vault and asks for the master password that opens it, and
// for the name it will go by.
class MasterPasswordStage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Enter your master password");
    static inline const QString kText = QStringLiteral(
        "Your vault is now on this device. Open it with the same master password you use on your other device.");
    static inline const QString kNameLabel = QStringLiteral("Name for this device");
    static inline const QString kPasswordHint = QStringLiteral("Master password");
    static inline const QString kOpen = QStringLiteral("Open vault");
    static inline const QString kOpening = QStringLiteral("Opening\u2026");
    static inline const QString kWrongPassword = QStringLiteral("That master password did not open the vault.");

    // True when the password opened the full vault.
    using Complete = std::function<QCoro::Task<bool>(QString password, QString name)>;

    MasterPasswordStage(std::function<QCoro::Task<QString>()> currentName, Complete complete,
                        std::function<void()> onOpened, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* passwordField() const { return m_password; }
    QString error() const;
    bool isSubmitting() const { return m_submitting; }
    QCoro::Task<void> submit();

private:
    QCoro::Task<void> fillName(std::function<QCoro::Task<QString>()> currentName);
    void setSubmitting(bool submitting);

    Complete m_complete;
    std::function<void()> m_onOpened;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_button = nullptr;
    bool m_submitting = false;
    bool m_nameEdited = false;
};

// The run completed.
class DoneStage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kJoined = QStringLiteral("Connected");
    static inline const QString kAdded = QStringLiteral("Device added");
    static inline const QString kDone = QStringLiteral("Done");

    // `onClose`: the adding device's "Done"; none on the new device.
    DoneStage(bool joining, std::function<void()> onClose, QWidget* parent = nullptr);
};

// The run failed: what went wrong, "Try again" and another way.
class FailedStage : public QWidget {
    Q_OBJECT
public:
    static inline const QString kDefaultError = QStringLiteral("The connection dropped. Try again.");
    static inline const QString kRetry = QStringLiteral("Try again");
    static inline const QString kOtherWay = QStringLiteral("Choose a different way");

    FailedStage(const std::optional<QString>& error, std::function<void()> onRetry, std::function<void()> onOtherWay,
                QWidget* parent = nullptr);
};

}  // namespace ostrel
