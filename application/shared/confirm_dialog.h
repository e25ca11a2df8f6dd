#pragma once

#include "application/shared/dialog_sheet.h"

#include <QPointer>

#include <functional>

namespace ostrel {

// A small yes-or-no question: a title, what it is about, "Cancel" and the confirming
// action. It opens in the window's sheet layer over `anchor`'s window, so the privacy
// cover hides it with everything else; the event loop, timers and the idle lock run on
// while it waits.
class ConfirmDialog : public DialogSheet {
    Q_OBJECT

public:
    static inline const QString kCancel = QStringLiteral("Cancel");

    ConfirmDialog(const QString& title, const QString& confirm, QWidget* anchor);

    // Opens the question; `answer` gets true for the confirming action, false for
    // "Cancel", Esc, or the anchor going away. The sheet deletes itself once answered.
    void ask(std::function<void(bool)> answer);

private:
    QPointer<QWidget> m_anchor;
};

}  // namespace ostrel
