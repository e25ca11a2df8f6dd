#include "application/data/sync/sync_session_wire.h"

#include <exception>
#include <utility>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/data/sync/sync_auth.h"
#include "link/rendezvous/purpose_gateway.h"

namespace ostrel {

SyncSessionWire::SyncSessionWire(const SyncSessionContext& context, std::unique_ptr<link::MessageChannel> channel,
                                 Hooks hooks)
    : m_ctx(context), m_hooks(std::move(hooks)), m_channel(std::move(channel)) {
    QObject* owner = &m_ctx.owner;
    QObject::connect(m_channel.get(), &link::MessageChannel::messageReceived, owner,
                     [this](const link::WireMessage& message) { onMessage(message); });
    QObject::connect(m_channel.get(), &link::MessageChannel::errorOccurred, owner,
                     [this](const std::string&) { m_hooks.onEnded(); });
    QObject::connect(m_channel.get(), &link::MessageChannel::incomingEnded, owner, [this] { m_hooks.onEnded(); });
    m_channel->listen();
}

SyncSessionWire::~SyncSessionWire() {
    if (m_channel) QObject::disconnect(m_channel.get(), nullptr, &m_ctx.owner, nullptr);
    for (Completer<bool>& waiter : std::exchange(m_sendIdle, {})) waiter.complete(false);
    // The channel may be in the middle of the signal that ended this session: it goes on
    // the next turn of the event loop.
    link::dropChannel(std::move(m_channel));
}

void SyncSessionWire::vouch() {
    if (m_channel) m_channel->vouch();
}

// ---- Sending ----

void SyncSessionWire::queue(const std::string& type, Bytes body, bool sealed, std::optional<Completer<bool>> sent) {
    if (sealed) {
        sync_auth::MessageSealer* sealer = m_hooks.sealer();
        if (!sealer) {
            if (sent) sent->complete(false);
            return;
        }
        body = sealer->seal(type, body, m_implicitNonces);
    }
    m_outbox.push_back(Outgoing{link::WireMessage{type, std::move(body)}, std::move(sent)});
    if (!m_pumping) detach(&m_ctx.owner, pump());
}

QCoro::Task<void> SyncSessionWire::pump() {
    m_pumping = true;
    const std::shared_ptr<bool> alive = m_ctx.alive;
    while (*alive && !m_outbox.empty()) {
        Outgoing next = std::move(m_outbox.front());
        m_outbox.pop_front();
        bool handed = false;
        if (m_channel && m_channel->isOpen()) {
            const std::size_t size = next.message.type.size() + 1 + next.message.body.size();
            try {
                QCoro::Task<void> sent = m_channel->send(std::move(next.message));
                co_await std::move(sent);
                if (!*alive) co_return;
                m_bytesSent += size;
                handed = true;
            } catch (const std::exception& error) {
                if (!*alive) co_return;
                m_hooks.onSendFailed(error.what());
            }
        }
        if (next.sent) next.sent->complete(handed);
    }
    if (!*alive) co_return;
    m_pumping = false;
    for (Completer<bool>& waiter : std::exchange(m_sendIdle, {})) waiter.complete(true);
}

QCoro::Task<bool> SyncSessionWire::close() {
    if (!m_channel) co_return false;
    // What is queued goes out before the channel closes: the removal notice for a peer
    // that was just refused is the last thing it hears from us.
    if (m_pumping) {
        const std::shared_ptr<bool> alive = m_ctx.alive;
        Completer<bool> idle;
        m_sendIdle.push_back(idle);
        co_await idle;
        if (!*alive || !m_channel) co_return false;
    }
    QObject::disconnect(m_channel.get(), nullptr, &m_ctx.owner, nullptr);
    QCoro::Task<void> closing = m_channel->close();
    co_await std::move(closing);
    co_return true;
}

// ---- Receiving ----

void SyncSessionWire::onMessage(const link::WireMessage& message) {
    m_inbox.push_back(message);
    if (m_draining) return;
    // A handler may end this session (a removal notice tears it down) before drain() first
    // waits, so the owner is taken before the task starts, never after.
    const QPointer<QObject> owner(&m_ctx.owner);
    QCoro::Task<void> draining = drain();
    detach(owner.data(), std::move(draining));
}

QCoro::Task<void> SyncSessionWire::drain() {
    m_draining = true;
    const std::shared_ptr<bool> alive = m_ctx.alive;
    while (*alive && !m_inbox.empty()) {
        link::WireMessage message = std::move(m_inbox.front());
        m_inbox.pop_front();
        try {
            QCoro::Task<void> handled = m_hooks.handle(std::move(message));
            co_await std::move(handled);
        } catch (const std::exception&) {
            // A message that cannot be handled has no further effect and no answer.
        }
    }
    if (*alive) m_draining = false;
}

}  // namespace ostrel
