/*
 * Builds the sessions the engine runs with a peer: each joins a SyncSession, which carries the
 * rounds, to a SessionMediaSync, which exchanges media over the same channel. The two are wired by
 * callbacks, so the media side is built first, the session second, and only then is the media side
 * attached to it. When an authority key is present, the peer's key is also checked against a local
 * copy of the revocation log and the account's admission rule, and revocation notices are handled.
 * Engine calls are otherwise passed on to the session's own parts.
 */
#include "application/data/sync/sync_session_maker.h"

#include "application/core/async/detach.h"
#include "application/data/sync/session_media_sync.h"
#include "crypto/primitives/constant_time.h"
#include "link/json_fields.h"

namespace ostrel {

namespace {

// A revocation is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxNoticeBytes = 64 * 1024;

class EngineSyncSession final : public EngineSession {
public:
    EngineSyncSession(std::shared_ptr<SyncSessionParts> parts, std::unique_ptr<link::MessageChannel> channel,
                      const crypto::SecureBytes& secret, EngineSessionHooks hooks)
        : m_parts(std::move(parts)), m_log(m_parts->revocations ? m_parts->revocations() : RevocationLog()) {
        // Must exist before the session is made: the callbacks below hold its raw pointer.
        m_media = std::make_unique<SessionMediaSync>(m_parts->media, m_parts->files, hooks.onMediaProgress,
                                                     m_parts->mediaIdleLimit);
        SyncSession::Callbacks callbacks;
        // Captures the shared parts and a copy of the hook rather than this object, and tells the
        // account-wide listener before the session's own.
        callbacks.onApplied = [parts = m_parts, hook = hooks.onApplied] {
            if (parts->onApplied) parts->onApplied();
            if (hook) hook();
        };
        callbacks.onAuthenticated = [this, authenticated = std::move(hooks.onAuthenticated)](const std::string& fingerprint) {
            warmReadModel();
            if (authenticated) authenticated(fingerprint);
        };
        callbacks.onReport = hooks.onReport;
        callbacks.onClosed = hooks.onClosed;
        callbacks.onRefused = hooks.onRefused;
        SessionMediaSync* media = m_media.get();
        callbacks.onStartMedia = [media] { media->start(); };
        callbacks.onMediaMessage = [media](const link::WireMessage& message) { media->handle(message); };
        callbacks.mediaDigest = [media] { return media->inventoryDigest(); };
        // Without an authority key neither check is installed, and the identity is withheld from
        // the session even if the parts hold one.
        const bool checked = m_parts->authorityKey.has_value();
        if (checked) {
            callbacks.refuses = [this](ByteView key) { return refuses(key); };
            callbacks.onRevokedNotice = [this](const Bytes& body) { onRevokedNotice(body); };
        }
        m_session = std::make_unique<SyncSession>(std::move(channel), m_parts->repository, m_parts->deviceSync,
                                                  m_parts->session,
                                                  secret.clone(), m_parts->backend,
                                                  checked ? m_parts->identity : nullptr, std::move(callbacks),
                                                  m_parts->options);
        m_media->attach(*m_session);
    }

    // A peer that proved itself is about to send diffs: the first merge needs the open
    // credential's read model, and filling it then (every grant of a 10,000-item vault
    // opened) made the first edit after two devices linked take seconds. It is filled now,
    // off the loop, and is only topped up by later merges.
    void warmReadModel() {
        if (m_parts->session.isDestroyed()) return;
        QCoro::Task<void> warming = m_parts->repository.reads().refreshReadModel(m_parts->session);
        detach(m_session.get(), std::move(warming));
    }

    ~EngineSyncSession() override {
        // The media exchange goes first: it sends through the session.
        m_media.reset();
    }

    QCoro::Task<bool> syncNow() override {
        QCoro::Task<SyncSession::RoundOutcome> round = m_session->syncNow();
        const SyncSession::RoundOutcome outcome = co_await std::move(round);
        co_return outcome == SyncSession::RoundOutcome::inSync || outcome == SyncSession::RoundOutcome::exchanged;
    }
    QCoro::Task<void> close() override {
        QCoro::Task<void> closing = m_session->close();
        co_await std::move(closing);
    }
    bool syncAllowed() const override { return m_session->auth().syncAllowed(); }
    bool inSync() const override { return m_session->rounds().inSync(); }
    bool peerClockAhead() const override {
        return m_session->diffs().peerClockAhead() || m_session->rounds().peerClockDiffers();
    }
    bool ownClockOff() const override { return m_session->rounds().ownClockOff(); }
    void sendRevocation(const Bytes& notice) override { m_session->sendRevocation(notice); }
    bool recheck() override {
        // The log is replaced before the peer is rechecked, because refuses() reads this copy; the
        // other order would judge the peer by the old revocations.
        if (m_parts->revocations) m_log = m_parts->revocations();
        return m_session->auth().recheckPeer();
    }

private:
    // Revocation is tested first, so a revoked key is also sent its notice. A key that is merely
    // not admitted is refused without one.
    bool refuses(ByteView key) {
        if (isRevoked(key)) return true;
        return m_parts->admits && !m_parts->admits(key);
    }

    bool isRevoked(ByteView key) {
        // Reading the authority key here relies on refuses() being installed only when that key is
        // set.
        if (!m_log.isRevoked(*m_parts->authorityKey, m_parts->backend, key)) return false;
        // The removed device learns of its removal from whoever it next meets.
        if (const DeviceRevocation* revocation = m_log.find(key)) {
            // The notice travels as the revocation's JSON text, the form onRevokedNotice() parses
            // on the other side.
            const std::string text = revocation->toJson().dump();
            m_session->sendRevocation(Bytes(text.begin(), text.end()));
        }
        return true;
    }

    void onRevokedNotice(const Bytes& body) {
        // The size is checked before parsing: a body of exactly 65536 bytes is still read, one of
        // 65537 is dropped.
        if (!m_parts->identity || !m_parts->authorityKey || body.size() > kMaxNoticeBytes) return;
        try {
            const DeviceRevocation revocation = DeviceRevocation::fromJson(link::json::parseObject(body));
            const Bytes& own = m_parts->identity->signingKeyPair.publicKey;
            const bool mine = revocation.deviceKey.size() == own.size() &&
                              crypto::constantTimeEquals(revocation.deviceKey, own);
            // Both must hold before anything is recorded: the notice names this device's signing
            // key, and it is valid under the authority's key.
            if (!mine || !revocation.isValid(m_parts->backend, *m_parts->authorityKey)) return;
            if (m_parts->endsThisDevice && !m_parts->endsThisDevice(revocation)) return;
            // Stores the notice as received, not written out anew from the parsed form.
            m_parts->repository.markDeviceRevoked(body);
        } catch (const std::exception&) {
            // A malformed notice and a failed recording both end here, so onRevoked runs only
            // after the revocation was recorded.
            return;
        }
        if (m_parts->onRevoked) m_parts->onRevoked();
    }

    std::shared_ptr<SyncSessionParts> m_parts;
    // A copy taken at construction and renewed by recheck(); revocations added in between are not
    // seen by this session.
    RevocationLog m_log;
    std::unique_ptr<SyncSession> m_session;
    std::unique_ptr<SessionMediaSync> m_media;
};

}  // namespace

EngineSessionMaker makeSyncSessionMaker(std::shared_ptr<SyncSessionParts> parts) {
    // The maker and each session share ownership of the parts, but the repositories and stores the
    // parts refer to are only borrowed.
    return [parts](std::unique_ptr<link::MessageChannel> channel, const crypto::SecureBytes& secret,
                   EngineSessionHooks hooks) -> std::unique_ptr<EngineSession> {
        return std::make_unique<EngineSyncSession>(parts, std::move(channel), secret, std::move(hooks));
    };
}

}  // namespace ostrel
