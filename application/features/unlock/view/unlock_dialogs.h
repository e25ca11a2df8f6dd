#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace ostrel {

// "Open the Vault?": asked after a decoy or duress code, before anything happens.
// Accepted means Open; rejected (Cancel, Escape, closing it) means not.
class OpenVaultDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Open the Vault?");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kOpen = QStringLiteral("Open");

    explicit OpenVaultDialog(QWidget* parent = nullptr);
};

// "Start over on this device?": "Delete everything" stays disabled until the exact
// phrase is typed.
class StartOverDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("Start over on this device?");
    static inline const QString kWarning = QStringLiteral(
        "This permanently deletes all Ostrel data on this device \u2014 your vault, keys, and this device's link "
        "to your other devices. It cannot be undone.");
    static inline const QString kPrompt = QStringLiteral("Type \"START OVER\" to confirm.");
    static inline const QString kPhrase = QStringLiteral("START OVER");
    static inline const QString kCancel = QStringLiteral("Cancel");
    static inline const QString kConfirm = QStringLiteral("Delete everything");

    // The phrase with surrounding white space removed, exactly, in upper case.
    static bool accepts(const QString& typed);

    explicit StartOverDialog(QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QPushButton* confirmButton() const { return m_confirm; }

private:
    QLineEdit* m_field = nullptr;
    QPushButton* m_confirm = nullptr;
};

}  // namespace ostrel
