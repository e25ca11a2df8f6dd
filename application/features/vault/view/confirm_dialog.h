#pragma once

#include <QDialog>

#include <functional>

class QLayout;

namespace ostrel {

// A small yes-or-no question over the window: a title, what it is about, "Cancel" and the
// confirming action. Opened with open(), never exec(): the event loop, timers and the idle
// lock run on while it waits. It says nothing secret, so it may be a dialog.
class ConfirmDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kCancel = QStringLiteral("Cancel");

    ConfirmDialog(const QString& title, const QString& confirm, QWidget* parent);

    // Where the question's own content goes, between the title and the buttons.
    QLayout* body() const { return m_body; }

    // Opens the dialog; `answer` gets true for the confirming action, false for "Cancel",
    // Esc or closing it. The dialog deletes itself once answered.
    void ask(std::function<void(bool)> answer);

private:
    QLayout* m_body = nullptr;
};

}  // namespace ostrel
