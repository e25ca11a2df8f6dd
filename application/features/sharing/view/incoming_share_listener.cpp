/*
 * Turns stage changes of the share flow into sheets over the screen. An incoming request opens its
 * sheet inside the change signal itself, while a review is queued and checked again when its turn
 * comes. Both run detached, and one flag per sheet stays up until that sheet's task ends.
 */
#include "application/features/sharing/view/incoming_share_listener.h"

#include <QTimer>

#include "application/core/async/detach.h"
#include "application/features/sharing/view/incoming_share_sheet.h"
#include "application/features/sharing/view/receive_review_sheet.h"
#include "application/features/sharing/view/sharing_flow.h"

namespace ostrel {

namespace {

// Shows a sheet and lowers its open flag when it closes, however it ends.
QCoro::Task<void> whileOpen(QPointer<IncomingShareListener> self, bool* open, QCoro::Task<void> showing) {
    try {
        // `open` points into the listener, so it may be written only while `self` still stands;
        // the sheet can outlast it.
        co_await std::move(showing);
    } catch (...) {
        if (self) *open = false;
        throw;
    }
    if (self) *open = false;
}

}  // namespace

IncomingShareListener::IncomingShareListener(std::shared_ptr<SharingFlow> flow, QWidget* screen)
    : QObject(screen), m_flow(std::move(flow)), m_screen(screen) {
    connect(m_flow.get(), &SharingFlow::changed, this, &IncomingShareListener::follow);
}

void IncomingShareListener::follow(const SharingState& previous) {
    const SharingStage stage = m_flow->state().stage;
    if (stage == previous.stage || !m_screen) return;
    if (stage == SharingStage::incomingRequest && !m_incomingOpen) {
        m_incomingOpen = true;
        detach(m_screen, whileOpen(this, &m_incomingOpen, showIncomingShareSheet(m_screen, m_flow)));
    }
    if (stage == SharingStage::reviewing && !m_reviewOpen) {
        // After this frame: the incoming sheet, or the QR page, goes first.
        QTimer::singleShot(0, this, &IncomingShareListener::openReview);
    }
}

void IncomingShareListener::openReview() {
    // An event loop turn has passed since `follow` queued this, so everything is checked again. Of
    // two queued calls, the second finds the flag up.
    if (m_reviewOpen || !m_screen || !m_screen->isVisible()) return;
    if (m_flow->state().stage != SharingStage::reviewing) return;
    m_reviewOpen = true;
    detach(m_screen, whileOpen(this, &m_reviewOpen, showReceiveReview(m_screen, m_flow)));
}

}  // namespace ostrel
