#pragma once

#include "application/core/holder_watch.h"
#include "application/features/autofill/controller/autofill.h"
#include "application/features/autofill/view/autofill_approval_sheet.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// Wraps the window's routed content and asks the user about each fill request the
// `Autofill` holder puts forward, one dialog at a time, on the window's sheet layer (under
// the privacy cover). A dialog whose request no longer waits (its time ran out, the session
// changed) closes by itself; the next waiting request then gets its own dialog.
class AutofillApprovalHost : public QWidget {
    Q_OBJECT

public:
    // Takes the watcher and `child` as its own.
    AutofillApprovalHost(HolderWatch<Autofill>* autofill, QWidget* child, QWidget* parent = nullptr);

    QWidget* content() const { return m_child; }
    bool isDialogShowing() const { return m_shown.has_value(); }
    AutofillApprovalSheet* dialog() const { return m_dialog; }

private:
    void refresh();
    QCoro::Task<> ask(PendingApproval approval);

    HolderWatch<Autofill>* m_autofill;
    QWidget* m_child;
    std::optional<PendingApproval> m_shown;
    QPointer<AutofillApprovalSheet> m_dialog;
};

}  // namespace ostrel
