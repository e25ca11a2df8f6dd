/*
 * Turns the holder's oldest waiting request into a dialog and carries the answer back. Every
 * change leads to refresh(), which starts ask() only while m_shown is empty; ask() fills m_shown,
 * waits for the sheet, empties it and refreshes again. That loop is what shows requests one after
 * another.
 */
#include "application/features/autofill/view/autofill_approval_host.h"

#include "application/core/async/detach.h"
#include "application/features/autofill/view/autofill_approval_sheet.h"

#include <QVBoxLayout>

namespace ostrel {

AutofillApprovalHost::AutofillApprovalHost(HolderWatch<Autofill>* autofill, QWidget* child, QWidget* parent)
    : QWidget(parent), m_autofill(autofill), m_child(child) {
    setObjectName(QStringLiteral("autofillApprovalHost"));
    autofill->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    connect(autofill, &HolderWatchBase::changed, this, &AutofillApprovalHost::refresh);
    // The window's sheet layer is put around this view after it is made.
    QMetaObject::invokeMethod(this, &AutofillApprovalHost::refresh, Qt::QueuedConnection);
}

void AutofillApprovalHost::refresh() {
    const std::optional<PendingApproval> waiting = (*m_autofill)->state();
    if (m_shown) {
        // Dismissing only ends the wait in ask(), whose last refresh() then opens the next
        // request.
        if (m_dialog && waiting != m_shown) m_dialog->dismiss();
        return;
    }
    if (waiting) detach(this, ask(*waiting));
}

QCoro::Task<> AutofillApprovalHost::ask(PendingApproval approval) {
    m_shown = approval;
    auto* dialog = new AutofillApprovalSheet(approval);
    m_dialog = dialog;
    std::optional<bool> approved;
    try {
        QCoro::Task<std::optional<bool>> showing = showSheet<bool>(this, dialog);
        QCoro::Task<std::optional<bool>> answered = whileAlive(this, std::move(showing));
        approved = co_await std::move(answered);
    } catch (const OwnerGone&) {
        // The host is gone here, so no member may be touched.
        co_return;
    } catch (...) {
        // No sheet layer to show it on: the request is declined rather than left waiting.
        reportUnhandled(std::current_exception());
    }
    // Emptied before the answer goes back, or a refresh() set off by it would take the dialog for
    // still open.
    m_shown.reset();
    (*m_autofill)->resolveApproval(approved.value_or(false), approval);
    // Needed when the request was already withdrawn: resolveApproval() then returns without a
    // signal.
    refresh();
}

}  // namespace ostrel
