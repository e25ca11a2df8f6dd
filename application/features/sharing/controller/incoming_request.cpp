/*
 * Wraps an inbound channel and holds it back until its first message proves to be a handshake
 * commitment of the right size. The constructor connects the signals, start begins the reading,
 * and onMessage either completes the request or rejects it. After completion messages, errors and
 * the end pass straight through; after a rejection messages are dropped.
 */
#include "application/features/sharing/controller/incoming_request.h"

#include <QPointer>
#include <QTimer>

#include "link/pairing/handshake.h"
#include "link/pairing/handshake_exchange.h"
#include "link/rendezvous/purpose_gateway.h"
#include "link/share/session_runner.h"

namespace ostrel {

IncomingRequest::IncomingRequest(std::unique_ptr<link::MessageChannel> inner, std::chrono::milliseconds openingTimeout)
    : m_inner(std::move(inner)) {
    // The timer is bound to this object, so it does not fire once the request is destroyed. After
    // completion it still fires but does nothing.
    QTimer::singleShot(openingTimeout, this, [this] {
        if (!m_complete) reject();
    });
    // Nothing larger than a share session's largest message is taken from the peer.
    m_inner->limitIncoming(link::SessionRunner::kMaxIncomingBytes);
    connect(m_inner.get(), &link::MessageChannel::messageReceived, this, &IncomingRequest::onMessage);
    connect(m_inner.get(), &link::MessageChannel::errorOccurred, this, [this](const std::string& error) {
        if (m_complete) deliverError(error);
    });
    connect(m_inner.get(), &link::MessageChannel::incomingEnded, this, &IncomingRequest::onEnd);
}

void IncomingRequest::start() { m_inner->listen(); }

IncomingRequest::~IncomingRequest() {
    // Disconnecting comes first, so that the inner channel cannot call into a half destroyed
    // object while it is dropped.
    if (m_inner) m_inner->disconnect(this);
    link::dropChannel(std::move(m_inner));
}

bool IncomingRequest::isOpen() const { return m_inner && m_inner->isOpen() && !m_rejected; }

QCoro::Task<void> IncomingRequest::send(link::WireMessage message) { return m_inner->send(std::move(message)); }

QCoro::Task<void> IncomingRequest::close() {
    // The request may be deleted while the close is awaited, so afterwards only the guarded
    // pointer is looked at before a member is used.
    QPointer<IncomingRequest> self(this);
    QCoro::Task<void> closing = m_inner->close();
    co_await std::move(closing);
    if (self) deliverEnd();
}

void IncomingRequest::onMessage(const link::WireMessage& message) {
    if (m_rejected) return;
    if (m_complete) {
        deliverMessage(message);
        return;
    }
    if (message.type != link::kCommitMessage || message.body.size() != link::Handshake::kCommitmentBytes) {
        reject();
        return;
    }
    // Set before delivery, so that whoever reacts to the message or the signal already sees a
    // complete request.
    m_complete = true;
    deliverMessage(message);
    emit completed();
}

void IncomingRequest::onEnd() {
    // A slot on rejected may delete this object, so the end is delivered only if it still exists.
    QPointer<IncomingRequest> self(this);
    if (!m_complete) reject();
    if (self) deliverEnd();
}

void IncomingRequest::reject() {
    if (m_rejected) return;
    // Set before the signal, so a slot that leads back here returns at once and isOpen already
    // answers false.
    m_rejected = true;
    emit rejected();
}

}  // namespace ostrel
