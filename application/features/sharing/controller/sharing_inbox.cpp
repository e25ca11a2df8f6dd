/*
 * Receives incoming share connections and holds at most one for the user to answer. A new channel
 * waits in m_unopened until its sender has opened the share, then moves to m_pending and the state
 * becomes incomingRequest. From there it is accepted into the session, declined, or dropped by a
 * timer that watches for a sender who has gone or waited too long.
 */
#include "application/features/sharing/controller/sharing_inbox.h"

#include <algorithm>

#include "application/features/sharing/controller/incoming_request.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/controller/sharing_context.h"
#include "application/features/sharing/controller/sharing_session.h"
#include "application/features/sharing/controller/sharing_texts.h"

namespace ostrel {

SharingInbox::SharingInbox(SharingContext& context, SharingSession& session) : m_context(context), m_session(session) {
    // The sender is checked twice a second, so a request may outlast its timeout by about half a
    // second.
    m_senderCheck.setInterval(std::chrono::milliseconds(500));
    QObject::connect(&m_senderCheck, &QTimer::timeout, &m_context.holder(), [this] { checkPendingSender(); });
}

SharingInbox::~SharingInbox() {
    link::dropChannel(std::move(m_pending));
    dropUnopened();
}

void SharingInbox::onIncomingChannel(link::MessageChannel* channel) {
    // Owned from the first line, so the refusal below has something to release.
    std::unique_ptr<link::MessageChannel> adopted(channel);
    // One inbound share at a time; one that arrives during a session is refused quietly.
    if (m_session.busy() || m_pending || m_unopened.size() >= kMaxUnopened) {
        link::dropChannel(std::move(adopted));
        return;
    }
    // Shown only once its sender has opened the share; one that goes away before ends
    // without a word.
    auto request = std::make_unique<IncomingRequest>(std::move(adopted));
    IncomingRequest* raw = request.get();
    QObject* holder = &m_context.holder();
    QObject::connect(raw, &IncomingRequest::completed, holder, [this, raw] { onRequestOpened(raw); });
    QObject::connect(raw, &IncomingRequest::rejected, holder, [this, raw] { link::dropChannel(takeUnopened(raw)); });
    // Listed before it starts, because both handlers look the request up in m_unopened and would
    // not find it if it finished at once.
    m_unopened.push_back(std::move(request));
    raw->start();
}

void SharingInbox::onRequestOpened(IncomingRequest* request) {
    std::unique_ptr<IncomingRequest> opened = takeUnopened(request);
    // Empty when the request was already taken out of the list; there is nothing left to show.
    if (!opened) return;
    opened->disconnect(&m_context.holder());
    // Several requests can be unopened at once. The first to open becomes the pending one, and a
    // second that opens while it waits is dropped here.
    if (m_session.busy() || m_pending) {
        link::dropChannel(std::move(opened));
        return;
    }
    m_pending = std::move(opened);
    m_pendingSince = std::chrono::steady_clock::now();
    m_senderCheck.start();
    m_context.update({.stage = SharingStage::incomingRequest});
}

// Hands ownership to the caller and removes the entry, so a request can be taken only once.
std::unique_ptr<IncomingRequest> SharingInbox::takeUnopened(IncomingRequest* request) {
    const auto found = std::find_if(m_unopened.begin(), m_unopened.end(),
                                    [request](const std::unique_ptr<IncomingRequest>& r) { return r.get() == request; });
    if (found == m_unopened.end()) return nullptr;
    std::unique_ptr<IncomingRequest> taken = std::move(*found);
    m_unopened.erase(found);
    return taken;
}

void SharingInbox::dropUnopened() {
    // The list is emptied before the first request is dropped, so a handler that runs meanwhile
    // finds nothing to take.
    for (std::unique_ptr<IncomingRequest>& request : std::exchange(m_unopened, {})) {
        request->disconnect(&m_context.holder());
        link::dropChannel(std::move(request));
    }
}

void SharingInbox::discardPending() {
    m_senderCheck.stop();
    link::dropChannel(std::move(m_pending));
}

void SharingInbox::checkPendingSender() {
    if (!m_pending) {
        m_senderCheck.stop();
        return;
    }
    // The channel is not read until the user accepts, but its end is known at once: a
    // sender that gave up (or timed out) leaves a request nobody can answer any more.
    const bool gone = m_pending->hasEnded() || !m_pending->isOpen();
    const bool tooOld = std::chrono::steady_clock::now() - m_pendingSince >= m_requestTimeout;
    if (!gone && !tooOld) return;
    discardPending();
    // The request is dropped in any case, but the error is shown only if the screen still displays
    // that request. It builds on the initial state, so details of the former state do not linger.
    if (m_context.state().stage == SharingStage::incomingRequest) {
        m_context.setState(
            SharingState::initial().copyWith({.stage = SharingStage::failed, .error = SharingTexts::kSenderGone}));
    }
}

QCoro::Task<> SharingInbox::acceptIncomingConnection() {
    if (!m_pending) co_return;
    // The timer stops before the channel changes hands; from here on the session looks after it,
    // and its busy() is what turns new channels away.
    m_senderCheck.stop();
    std::unique_ptr<link::MessageChannel> channel = std::move(m_pending);
    auto running = m_session.run(std::move(channel), link::HandshakeRole::responder);
    co_await std::move(running);
}

QCoro::Task<> SharingInbox::declineIncomingConnection() {
    discardPending();
    // The state is reset even when no request was pending.
    m_context.setState(SharingState::initial());
    co_return;
}

}  // namespace ostrel
