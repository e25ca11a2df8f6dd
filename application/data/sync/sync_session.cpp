#include "application/data/sync/sync_session.h"

#include <utility>

namespace ostrel {

namespace {

constexpr const char* kRevoked = "revoked";
constexpr const char* kMediaPrefix = "mx-";

}  // namespace

SyncSession::SyncSession(std::unique_ptr<link::MessageChannel> channel, VaultRepository& repository,
                         DeviceSync& deviceSync, const crypto::VaultSession& session, crypto::SecureBytes hardwareSecret,
                         crypto::CryptoBackend& backend, std::shared_ptr<const link::DeviceIdentity> identity,
                         Callbacks callbacks, Options options)
    : m_secret(std::move(hardwareSecret)),
      m_identity(std::move(identity)),
      m_callbacks(std::move(callbacks)),
      m_options(options),
      m_context{*this, repository, deviceSync, session, backend, m_secret, m_identity, m_callbacks, m_options, m_alive},
      m_auth(m_context, m_wire, {.onBlocked = [this] { m_rounds.finish(RoundOutcome::notAllowed); }}),
      m_rounds(m_context, m_wire, m_auth, m_diffs),
      m_diffs(m_context, m_wire),
      m_wire(m_context, std::move(channel),
             {.handle = [this](link::WireMessage message) { return handle(std::move(message)); },
              .onEnded = [this] { onEnded(); },
              .sealer = [this] { return m_auth.sealer(); },
              .onSendFailed = [this](const std::string& why) { m_rounds.fail(why); }}) {}

SyncSession::~SyncSession() {
    *m_alive = false;
    m_secret.destroy();
}

QCoro::Task<SyncSession::RoundOutcome> SyncSession::syncNow() {
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_wire.isOpen()) co_return RoundOutcome::closed;

    if (m_auth.pending()) {
        QCoro::Task<bool> waiting = m_auth.waitForPeer();
        const bool answered = co_await std::move(waiting);
        if (!*alive) co_return RoundOutcome::closed;
        if (!answered && !m_auth.syncAllowed()) co_return m_closed ? RoundOutcome::closed : RoundOutcome::timedOut;
    }
    if (!m_auth.syncAllowed()) co_return RoundOutcome::notAllowed;
    QCoro::Task<RoundOutcome> running = m_rounds.run();
    const RoundOutcome outcome = co_await std::move(running);
    co_return outcome;
}

void SyncSession::sendRevocation(const Bytes& notice) {
    m_wire.queue(kRevoked, notice);
}

QCoro::Task<bool> SyncSession::sendMedia(link::WireMessage message) {
    Completer<bool> sent;
    if (!m_auth.syncAllowed() || !message.type.starts_with(kMediaPrefix)) co_return false;
    m_wire.queue(message.type, std::move(message.body), true, sent);
    const bool handed = co_await sent;
    co_return handed;
}

QCoro::Task<void> SyncSession::close() {
    QCoro::Task<bool> closing = m_wire.close();
    if (!co_await std::move(closing)) co_return;
    m_auth.cancel();
    m_rounds.finish(RoundOutcome::closed);
    m_rounds.releaseCache();
}

void SyncSession::onEnded() {
    m_auth.cancel();
    m_rounds.endAll();
    m_rounds.releaseCache();
    if (m_closed) return;
    m_closed = true;
    if (m_callbacks.onClosed) m_callbacks.onClosed();
}

QCoro::Task<void> SyncSession::handle(link::WireMessage message) {
    if (m_auth.handleClear(message)) co_return;
    // Everything else travels sealed; what does not open is not the peer's.
    sync_auth::MessageSealer* sealer = m_auth.sealer();
    if (!sealer) co_return;
    const std::string& type = message.type;
    std::optional<Bytes> body = sealer->open(type, message.body);
    if (!body) co_return;
    if (m_auth.handleSealed(type, *body)) co_return;
    if (type == kRevoked) {
        if (m_callbacks.onRevokedNotice) m_callbacks.onRevokedNotice(*body);
        co_return;
    }
    if (!m_auth.syncAllowed()) co_return;
    if (type.starts_with(kMediaPrefix)) {
        if (m_callbacks.onMediaMessage) m_callbacks.onMediaMessage(link::WireMessage{type, std::move(*body)});
        co_return;
    }
    QCoro::Task<void> handled = m_rounds.handle(type, std::move(*body));
    co_await std::move(handled);
}

}  // namespace ostrel
