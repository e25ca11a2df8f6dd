#include "application/features/pairing/controller/pairing.h"

#include <QCoreApplication>
#include <QTimer>

#include "application/core/async/detach.h"
#include "application/data/repositories/guess_lockout.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/base64.h"
#include "link/lan/connect_ladder.h"
#include "link/lan/purpose_gateway.h"
#include "link/lan/qr_bluetooth.h"
#include "link/link_error.h"
#include "link/pairing/device_link.h"
#include "link/transport/channel_error.h"
#include "link/transport/lan_listener.h"
#include "link/transport/socket_channel.h"

namespace ostrel {

namespace {

// The other device answered the confirmation with "decline".
class PeerDidNotConfirm : public std::runtime_error {
public:
    PeerDidNotConfirm() : std::runtime_error("the peer did not confirm") {}
};

// Every rung of the automatic search failed.
class NoTransportReached : public std::runtime_error {
public:
    NoTransportReached() : std::runtime_error("no transport reached the other device") {}
};

// The run this step belonged to has ended (cancelled, replaced or disposed).
class RunEnded : public std::runtime_error {
public:
    RunEnded() : std::runtime_error("the pairing run has ended") {}
};

template <class E>
bool is(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString withoutWhiteSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) out.append(c);
    }
    return out;
}

std::string hexOf(ByteView bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// Awaits a release step; its failure must not keep the next resource from being released.
QCoro::Task<void> quietly(QCoro::Task<void> step) {
    try {
        co_await std::move(step);
    } catch (...) {
    }
}

// Starts and awaits a follow-up step whose failure (also one thrown while starting it)
// must not stop what comes after it.
template <class Step>
QCoro::Task<void> bestEffort(Step step) {
    try {
        QCoro::Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
    }
}

// The pairing hotspot's fixed network name; its passphrase is drawn for every hotspot.
constexpr const char* kHotspotName = "Ostrel";
constexpr std::size_t kPassphraseCharacters = 20;
constexpr std::size_t kBindingSecretBytes = 32;

}  // namespace

// What one QR show renders: everything but the nonce stays for the whole show.
struct Pairing::QrShow {
    std::vector<std::string> hosts;
    int port = 0;
    std::optional<std::string> token;
    std::string bindingSecret;  // base64
    std::optional<link::HotspotCredentials> hotspot;
};

QString Pairing::reconnectingText(int attempt) {
    return QStringLiteral("Connection lost — reconnecting (try %1 of %2)…").arg(attempt).arg(kMaxRetries);
}

QString Pairing::cancelledReconnectingText(int attempt) {
    return QStringLiteral("Your other device cancelled — reconnecting (try %1 of %2)…").arg(attempt).arg(kMaxRetries);
}

Pairing::Pairing(std::shared_ptr<PairingServices> services, QObject* parent)
    : PairingStateHolder(parent), m_services(std::move(services)) {}

Pairing::~Pairing() {
    *m_alive = false;
    for (const QMetaObject::Connection& c : m_subscriptions) QObject::disconnect(c);
    if (m_qrAdvertiser) m_qrAdvertiser->dispose();
}

Pairing::Ticket Pairing::newRun() {
    ++m_run;
    m_stale.reset();
    m_replaceAnswered = false;
    return Ticket{m_alive, this, m_run};
}

Pairing::Ticket Pairing::ticket() { return Ticket{m_alive, this, m_run}; }

// Diagnostic lines go through the program's debug-print hook, which start-up silences.
// They never carry a code, a device name or anything of the vault.
void Pairing::log(const char* text) const { qDebug("OSTREL-PAIR %s", text); }

bool Pairing::canAdd() const { return m_services->masterSessionOpen(); }

// ---- Automatic join ----

QCoro::Task<void> Pairing::joinAuto() {
    log(state().busy() ? "joinAuto entered busy=true" : "joinAuto entered busy=false");
    if (state().busy() || m_disposed) co_return;
    m_automatic = true;
    m_retryCount = 0;
    m_peerCancelled = false;
    const Ticket t = newRun();
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
}

QCoro::Task<void> Pairing::retry() {
    // Only a failed automatic join is searched again: a failed QR run, or one on the
    // adding side, must never turn into a join that overwrites this device's vault.
    if (!m_automatic || state().busy() || !state().isJoiner || m_disposed) co_return;
    m_retryCount = 0;
    m_peerCancelled = false;
    const Ticket t = newRun();
    QCoro::Task<void> attempt = attemptJoin(t);
    co_await std::move(attempt);
}

QCoro::Task<void> Pairing::attemptJoin(Ticket t) {
    holdAlive();
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    fresh.isJoiner = true;
    if (m_retryCount >= 1) {
        fresh.error = m_peerCancelled ? cancelledReconnectingText(m_retryCount) : reconnectingText(m_retryCount);
    }
    publish(std::move(fresh));
    QCoro::Task<void> running = breakingOn(t, reachAndLink(t));
    co_await std::move(running);
}

QCoro::Task<void> Pairing::reachAndLink(Ticket t) {
    QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> reaching = joinTransportAuto(t);
    auto reached = co_await std::move(reaching);
    QCoro::Task<void> linking = onLink(t, std::move(reached.first), reached.second, true, std::nullopt);
    co_await std::move(linking);
}

QCoro::Task<void> Pairing::breakingOn(Ticket t, QCoro::Task<void> work) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QCoro::Task<void> breaking = onBreak(t, failure);
        co_await std::move(breaking);
    }
}

QCoro::Task<std::pair<std::unique_ptr<link::MessageChannel>, bool>> Pairing::joinTransportAuto(Ticket t) {
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> getting = m_services->identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
    if (!t.current()) throw RunEnded();
    m_ladder = m_services->makeLadder(identity);
    link::ConnectLadder* ladder = m_ladder.get();
    QCoro::Task<std::optional<link::ConnectLadder::Link>> climbing =
        ladder->climb([t, this](link::ConnectVia via, link::ConnectStatus status) {
            if (t.current()) reportRung(via, status);
        });
    std::optional<link::ConnectLadder::Link> reached = co_await std::move(climbing);
    if (!t.current()) {
        if (reached) link::dropChannel(std::move(reached->channel));
        throw RunEnded();
    }
    if (!reached || !reached->channel) throw NoTransportReached();
    co_return std::make_pair(std::move(reached->channel), reached->iConnected);
}

void Pairing::reportRung(link::ConnectVia via, link::ConnectStatus status) {
    if (state().phase != PairingPhase::connecting) return;
    log(status == link::ConnectStatus::connected ? "rung connected"
        : status == link::ConnectStatus::failed  ? "rung failed"
                                                 : "rung trying");
    const PairingTransport transport = pairingTransportOf(via);
    auto transports = state().transports;
    transports[transport] = status;
    PairingState::Changes changes;
    changes.transports = std::move(transports);
    if (status == link::ConnectStatus::connected) changes.transport = transport;
    publish(state().copyWith(changes));
}

// ---- The link ----

QCoro::Task<void> Pairing::onLink(Ticket t, std::unique_ptr<link::MessageChannel> channel, bool iConnected,
                                  bool isJoiner, std::optional<Bytes> bindingSecret) {
    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingIdentity = m_services->identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(gettingIdentity);
    if (!stillCurrent(t, channel)) throw RunEnded();
    QCoro::Task<std::shared_ptr<link::PeerStore>> gettingStore = m_services->peerStore();
    std::shared_ptr<link::PeerStore> store = co_await std::move(gettingStore);
    if (!stillCurrent(t, channel)) throw RunEnded();
    m_channel = channel.get();
    const bool bound = bindingSecret.has_value();
    QCoro::Task<std::unique_ptr<link::DeviceLink>> establishing = link::DeviceLink::establish(
        m_services->backend(), std::move(channel), identity, store,
        iConnected ? link::HandshakeRole::initiator : link::HandshakeRole::responder, std::move(bindingSecret));
    std::shared_ptr<link::DeviceLink> made(co_await std::move(establishing));
    if (!t.current()) {
        QCoro::Task<void> closing = made->close();
        co_await std::move(closing);
        throw RunEnded();
    }
    m_link = made;
    if (bound) {
        // Whoever reached the listener first is not yet the device that read the code:
        // only a peer that proves the session key (into which the code's secret went) is.
        QCoro::Task<void> proving = made->confirmBinding();
        co_await std::move(proving);
        if (!t.current()) throw RunEnded();
    }
    const link::PairedSession& session = made->session();
    log(session.trusted ? "onLink: established, trusted=true" : "onLink: established, trusted=false");
    const QString peerName = QString::fromStdString(session.peerName);
    if (bound) {
        if (isJoiner) {
            detach(this, acceptGuarded(t));
        } else {
            PairingState::Changes changes;
            changes.phase = PairingPhase::confirmAdd;
            changes.peerName = peerName;
            changes.clearError = true;
            publish(state().copyWith(changes));
            breakWhenChannelEnds(t);
        }
        co_return;
    }
    if (session.trusted) {
        QCoro::Task<void> accepting = acceptGuarded(t);
        co_await std::move(accepting);
        co_return;
    }
    PairingState::Changes changes;
    changes.peerName = peerName;
    if (isJoiner) {
        changes.phase = PairingPhase::showCode;
        changes.code = QString::fromStdString(session.shortAuthenticationString);
        publish(state().copyWith(changes));
        detach(this, acceptGuarded(t));
    } else {
        changes.phase = PairingPhase::enterCode;
        publish(state().copyWith(changes));
        breakWhenChannelEnds(t);
    }
}

void Pairing::breakWhenChannelEnds(Ticket t) {
    QPointer<link::MessageChannel> channel = m_channel;
    if (!channel) return;
    auto ended = [this, t] {
        const PairingPhase phase = state().phase;
        if (!t.current() || (phase != PairingPhase::enterCode && phase != PairingPhase::confirmAdd)) return;
        log("onBreak: the other device left while this one waited for its user");
        detach(this, onBreak(t, std::make_exception_ptr(link::ChannelError("the other device left"))));
    };
    if (channel->hasEnded()) {
        QTimer::singleShot(0, this, ended);
        return;
    }
    connect(channel.data(), &link::MessageChannel::incomingEnded, this, ended, Qt::QueuedConnection);
}

QCoro::Task<void> Pairing::handleLink(std::unique_ptr<link::MessageChannel> channel, bool iConnected) {
    if (!channel) co_return;
    // One link at a time, and only a device opened with the master password admits one.
    if (state().busy() || m_disposed || !canAdd()) {
        log("handleLink: refused");
        link::dropChannel(std::move(channel));
        co_return;
    }
    const Ticket t = newRun();
    m_automatic = false;
    holdAlive();
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    publish(std::move(fresh));
    QCoro::Task<void> running = breakingOn(t, onLink(t, std::move(channel), iConnected, false, std::nullopt));
    co_await std::move(running);
}

QCoro::Task<bool> Pairing::submitCode(QString text) {
    if (!m_link || state().isJoiner) co_return false;
    const link::PairedSession& session = m_link->session();
    const bool codeNeeded = !session.trusted && !session.bound;
    const QString expected = codeNeeded ? QString::fromStdString(session.shortAuthenticationString) : QString();
    if (withoutWhiteSpace(text) != withoutWhiteSpace(expected)) {
        log("submitCode: no match");
        co_return false;
    }
    QCoro::Task<void> accepting = acceptGuarded(ticket());
    co_await std::move(accepting);
    co_return true;
}

QCoro::Task<void> Pairing::accept() {
    QCoro::Task<void> accepting = acceptGuarded(ticket());
    co_await std::move(accepting);
}

QCoro::Task<void> Pairing::answerReplace(bool replace) {
    if (state().phase != PairingPhase::confirmAdd || !m_stale) co_return;
    if (!replace) {
        QCoro::Task<void> cancelling = cancel();
        co_await std::move(cancelling);
        co_return;
    }
    m_replaceAnswered = true;
    QCoro::Task<void> accepting = acceptGuarded(ticket());
    co_await std::move(accepting);
}

QCoro::Task<void> Pairing::acceptGuarded(Ticket t) { return breakingOn(t, acceptRun(t)); }

QCoro::Task<void> Pairing::acceptRun(Ticket t) {
    std::shared_ptr<link::DeviceLink> link = m_link;
    if (!link || !t.current()) co_return;
    const bool joiner = state().isJoiner;
    const link::PairedSession& session = link->session();
    if (!joiner) {
        // Handing over the vault and the device secret needs the master password's session.
        if (!canAdd()) throw std::runtime_error("the vault is not open with the master password");
        if (!m_replaceAnswered) {
            // The same machine paired before under an older key: adding it again removes
            // that member (which then erases itself), so the user sees which one and agrees.
            std::optional<StaleMember> stale;
            try {
                QCoro::Task<void> reconciling = m_services->reconcileDirectory();
                co_await std::move(reconciling);
                if (!t.current()) co_return;
                if (!session.peerDeviceSignature.empty()) {
                    QCoro::Task<std::optional<StaleMember>> finding =
                        m_services->staleMemberFor(session.peerDeviceSignature, session.peerIdentityKey);
                    stale = co_await std::move(finding);
                    // Two devices on one machine share its signature: this device is never
                    // the one a new device replaces.
                    QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> gettingOwn = m_services->identity();
                    std::shared_ptr<const link::DeviceIdentity> own = co_await std::move(gettingOwn);
                    if (stale && stale->deviceKey == own->signingKeyPair.publicKey) stale.reset();
                }
            } catch (...) {
                stale.reset();
            }
            if (!t.current()) co_return;
            if (stale) {
                log("accept: asks before replacing a member");
                m_stale = std::move(stale);
                PairingState::Changes changes;
                changes.phase = PairingPhase::confirmAdd;
                changes.peerName = QString::fromStdString(session.peerName);
                changes.replacesDevice = std::optional<QString>(QString::fromStdString(m_stale->name));
                changes.clearError = true;
                publish(state().copyWith(changes));
                co_return;
            }
            m_replaceAnswered = true;
        }
        PairingState::Changes changes;
        changes.phase = PairingPhase::transferring;
        changes.clearError = true;
        publish(state().copyWith(changes));
    }

    QCoro::Task<bool> confirming = link->confirm();
    const bool confirmed = co_await std::move(confirming);
    if (!t.current()) co_return;
    log(confirmed ? "accept: confirm result=true" : "accept: confirm result=false");
    if (!confirmed) throw PeerDidNotConfirm();

    if (joiner) {
        PairingState::Changes changes;
        changes.phase = PairingPhase::transferring;
        changes.clearError = true;
        publish(state().copyWith(changes));

        QCoro::Task<void> receiving = m_services->receiveOnce(*link);
        co_await std::move(receiving);
        if (!t.current()) co_return;
        QCoro::Task<void> reconciling = bestEffort([&] { return m_services->reconcileDirectory(); });
        co_await std::move(reconciling);
        if (!t.current()) co_return;
        QCoro::Task<void> tearing = teardown();
        co_await std::move(tearing);
        if (!t.current()) co_return;
        PairingState::Changes waiting;
        waiting.phase = PairingPhase::awaitingPassword;
        publish(state().copyWith(waiting));
        co_return;
    }

    // Membership: a failure here does not stop the copy.
    try {
        if (m_stale && m_replaceAnswered) {
            QCoro::Task<void> removing = m_services->removeMember(*m_stale);
            co_await std::move(removing);
        }
    } catch (...) {
    }
    if (!t.current()) co_return;
    try {
        QCoro::Task<void> admitting = m_services->admit(session.peerExchangeKey, session.peerIdentityKey,
                                                                session.peerName, session.peerDeviceSignature);
        co_await std::move(admitting);
    } catch (...) {
    }
    if (!t.current()) co_return;
    QCoro::Task<void> sending = m_services->sendFullVault(*link);
    co_await std::move(sending);
    if (!t.current()) co_return;
    recordHistory(state().peerName);
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    m_automatic = false;
    PairingState::Changes finished;
    finished.phase = PairingPhase::done;
    publish(state().copyWith(finished));
    releaseAlive();
    detach(this, m_services->startAutoSync());
}

// ---- Finishing the join ----

std::chrono::milliseconds Pairing::joinLockoutRemaining() const {
    const std::unique_ptr<GuessLockout> policy = m_services->lockout();
    return std::chrono::milliseconds(policy ? policy->remaining() : 0);
}

QCoro::Task<crypto::UnlockOutcome> Pairing::completeJoin(std::string password, QString name) {
    if (state().phase != PairingPhase::awaitingPassword) co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    // The received vault is guessed at through the same escalating lock-out as the
    // unlock screen, counted in the same rows.
    std::unique_ptr<GuessLockout> policy = m_services->lockout();
    if (policy && !policy->canAttempt()) co_return crypto::UnlockOutcome{crypto::UnlockFailure{}};
    const Ticket t = ticket();
    const std::shared_ptr<bool> alive = m_alive;
    QCoro::Task<crypto::UnlockOutcome> unlocking = m_services->unlock(std::move(password));
    crypto::UnlockOutcome outcome = co_await std::move(unlocking);
    if (!*alive) co_return outcome;
    policy = m_services->lockout();
    if (policy) {
        if (std::holds_alternative<crypto::UnlockFailure>(outcome)) {
            policy->recordFailure();
        } else {
            policy->recordSuccess();
        }
    }
    if (!std::holds_alternative<crypto::UnlockSuccess>(outcome) || !t.current()) co_return outcome;

    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty()) {
        QCoro::Task<void> renaming = bestEffort([&] { return m_services->renameDevice(trimmed.toStdString()); });
        co_await std::move(renaming);
        if (!*alive) co_return outcome;
        QCoro::Task<void> reconciling = bestEffort([&] { return m_services->reconcileDirectory(); });
        co_await std::move(reconciling);
        if (!*alive) co_return outcome;
        QCoro::Task<void> syncing = bestEffort([&] { return m_services->syncNow(); });
        co_await std::move(syncing);
        if (!*alive || !t.current()) co_return outcome;
    }
    m_services->openSession(std::move(std::get<crypto::UnlockSuccess>(outcome).session));
    recordHistory(state().peerName);
    m_automatic = false;
    PairingState::Changes finished;
    finished.phase = PairingPhase::done;
    publish(state().copyWith(finished));
    releaseAlive();
    co_return outcome;
}

// ---- Breaks and tear-down ----

QCoro::Task<void> Pairing::onBreak(Ticket t, std::exception_ptr error) {
    if (!*t.alive) co_return;
    if (m_disposed) {
        QCoro::Task<void> tearing = teardown();
        co_await std::move(tearing);
        co_return;
    }
    // A run that was cancelled or replaced has been torn down by whoever ended it.
    if (!t.current() || is<RunEnded>(error)) co_return;
    const PairingPhase phase = state().phase;
    if (phase == PairingPhase::awaitingPassword || phase == PairingPhase::done) co_return;
    const BreakCause cause = is<PeerDidNotConfirm>(error)    ? BreakCause::peerDidNotConfirm
                             : is<NoTransportReached>(error) ? BreakCause::unreachable
                                                             : BreakCause::dropped;
    log(cause == BreakCause::peerDidNotConfirm ? "onBreak: peer did not confirm"
        : cause == BreakCause::unreachable     ? "onBreak: no transport reached the other device"
                                               : "onBreak: connection dropped");
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    if (state().isJoiner && m_automatic && m_retryCount < kMaxRetries) {
        ++m_retryCount;
        m_peerCancelled = cause == BreakCause::peerDidNotConfirm;
        QCoro::Task<void> pausing = m_services->wait(kRetryPause);
        co_await std::move(pausing);
        // A cancel during the pause ends the join here.
        if (!t.current()) co_return;
        QCoro::Task<void> attempt = attemptJoin(t);
        co_await std::move(attempt);
        co_return;
    }
    if (!state().isJoiner) {
        m_automatic = false;
        publish(PairingState{});
        releaseAlive();
        co_return;
    }
    PairingState::Changes changes;
    changes.phase = PairingPhase::failed;
    changes.error = cause == BreakCause::peerDidNotConfirm ? kPeerDidNotConfirm
                    : cause == BreakCause::unreachable     ? kCouldNotReach
                                                           : kConnectionDropped;
    publish(state().copyWith(changes));
    releaseAlive();
}

QCoro::Task<void> Pairing::teardown() {
    ++m_refreshGeneration;
    for (const QMetaObject::Connection& c : m_subscriptions) QObject::disconnect(c);
    m_subscriptions.clear();
    std::shared_ptr<link::DeviceLink> link = std::move(m_link);
    QPointer<link::MessageChannel> channel = m_channel;
    m_channel.clear();
    std::unique_ptr<link::LanListener> listener = std::move(m_qrListener);
    std::unique_ptr<link::QrAdvertiser> advertiser = std::move(m_qrAdvertiser);
    std::unique_ptr<PairingHotspot> hotspot = std::move(m_runHotspot);
    std::unique_ptr<link::ConnectLadder> ladder = std::move(m_ladder);
    m_qrShow.reset();

    if (ladder) {
        QCoro::Task<void> disposing = quietly(ladder->dispose());
        co_await std::move(disposing);
    }
    if (listener) {
        QCoro::Task<void> closing = quietly(listener->close());
        co_await std::move(closing);
        listener.release()->deleteLater();
    }
    if (advertiser) advertiser->dispose();
    if (hotspot) {
        QCoro::Task<void> stopping = quietly(hotspot->stop());
        co_await std::move(stopping);
    }
    if (link) {
        QCoro::Task<void> closing = quietly(link->close());
        co_await std::move(closing);
    }
    if (channel && channel->isOpen()) {
        QCoro::Task<void> closing = quietly(channel->close());
        co_await std::move(closing);
    }
}

QCoro::Task<void> Pairing::cancel() {
    log("cancel");
    // A new device that waits for this one's answer hears "no" rather than a dropped
    // link, so it can tell its user that the other side cancelled.
    const PairingPhase phase = state().phase;
    QPointer<link::MessageChannel> waiting =
        m_link && !state().isJoiner && (phase == PairingPhase::enterCode || phase == PairingPhase::confirmAdd)
            ? m_channel
            : QPointer<link::MessageChannel>();
    newRun();
    m_automatic = false;
    const std::shared_ptr<bool> alive = m_alive;
    if (waiting && waiting->isOpen()) {
        QCoro::Task<void> declining = quietly(waiting->send(link::WireMessage{link::DeviceLink::kDeclineMessage, {}}));
        co_await std::move(declining);
        if (!*alive) co_return;
    }
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!*alive) co_return;
    publish(PairingState{});
    releaseAlive();
}

void Pairing::resetForNewSession() {
    const PairingPhase phase = state().phase;
    if (phase != PairingPhase::idle && phase != PairingPhase::done && phase != PairingPhase::failed) return;
    publish(PairingState{});
}

QCoro::Task<void> Pairing::dispose() {
    m_disposed = true;
    ++m_run;
    const std::shared_ptr<bool> alive = m_alive;
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!*alive) co_return;
    QCoro::Task<void> stopping = stopHostBeacon();
    co_await std::move(stopping);
}

void Pairing::holdAlive() {
    if (!m_keepAlive) m_keepAlive = m_services->holdAlive();
}

void Pairing::releaseAlive() {
    // Dropped on the next turn of the event loop: the last handle may take this
    // controller with it, which must not happen in the middle of one of its own steps.
    std::shared_ptr<void> handle = std::move(m_keepAlive);
    if (handle) QTimer::singleShot(0, QCoreApplication::instance(), [handle] {});
}

void Pairing::recordHistory(const std::optional<QString>& peerName) {
    std::optional<QString> label;
    if (state().transport) label = pairingTransportLabel(*state().transport);
    try {
        m_services->recordLinked(peerName.value_or(QString()).toStdString(), label);
    } catch (...) {
    }
}

// ---- Host beacon ----

link::HotspotCredentials Pairing::freshHotspotCredentials() {
    // Printable, unambiguous letters and digits; 20 of them carry about 110 bits.
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    constexpr std::size_t alphabetSize = sizeof alphabet - 1;
    crypto::SecureBytes passphrase = crypto::SecureBytes::zeros(kPassphraseCharacters);
    std::size_t filled = 0;
    while (filled < kPassphraseCharacters) {
        const Bytes random = m_services->backend().randomBytes(32);
        for (const std::uint8_t b : random) {
            // Rejection keeps every letter equally likely.
            if (b >= 256 - 256 % alphabetSize) continue;
            passphrase.mutableData()[filled++] = static_cast<std::uint8_t>(alphabet[b % alphabetSize]);
            if (filled == kPassphraseCharacters) break;
        }
    }
    return link::HotspotCredentials{kHotspotName, std::move(passphrase)};
}

QCoro::Task<void> Pairing::startHostBeacon() {
    if (m_hostHotspot || m_hostProximity || m_hostStarting || m_disposed) co_return;
    // A beacon only ever leads a new device to this one's vault.
    if (!canAdd()) co_return;
    if (!m_services->localHosts().empty()) co_return;
    m_hostStarting = true;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_services->hotspot();
        if (!hotspot) throw RunEnded();
        QCoro::Task<bool> asking = hotspot->canHost();
        const bool canHost = co_await std::move(asking);
        if (!*alive) co_return;
        if (!canHost) throw RunEnded();
        PairingHotspot* raising = hotspot.get();
        QCoro::Task<link::HotspotCredentials> hosting = raising->host(freshHotspotCredentials());
        link::HotspotCredentials inUse = co_await std::move(hosting);
        if (!*alive) co_return;
        m_hostHotspot = std::move(hotspot);
        if (m_disposed) {
            m_hostStarting = false;
            QCoro::Task<void> stopping = stopHostBeacon();
            co_await std::move(stopping);
            co_return;
        }
        QCoro::Task<std::shared_ptr<const link::DeviceIdentity>> getting = m_services->identity();
        std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(getting);
        if (!*alive) co_return;
        m_hostProximity = m_services->hostProximity();
        if (m_hostProximity) {
            QCoro::Task<void> advertising = m_hostProximity->advertise(identity->fingerprint(), std::move(inUse));
            co_await std::move(advertising);
        }
    } catch (...) {
    }
    if (*alive) m_hostStarting = false;
}

QCoro::Task<void> Pairing::stopHostBeacon() {
    std::unique_ptr<HostProximity> proximity = std::move(m_hostProximity);
    std::unique_ptr<PairingHotspot> hotspot = std::move(m_hostHotspot);
    if (proximity) {
        QCoro::Task<void> stopping = quietly(proximity->stop());
        co_await std::move(stopping);
    }
    if (hotspot) {
        QCoro::Task<void> stopping = quietly(hotspot->stop());
        co_await std::move(stopping);
    }
}

// ---- QR codes ----

QCoro::Task<void> Pairing::qrFail(Ticket t, QString text) {
    if (!t.current()) co_return;
    ++m_refreshGeneration;
    m_automatic = false;
    QCoro::Task<void> tearing = teardown();
    co_await std::move(tearing);
    if (!t.current()) co_return;
    PairingState::Changes changes;
    changes.phase = PairingPhase::failed;
    changes.error = text;
    publish(state().copyWith(changes));
    releaseAlive();
}

QCoro::Task<std::optional<Pairing::Ticket>> Pairing::beginQrRun() {
    // Whatever run this replaces (an automatic search still climbing, this device's own
    // show) ends here, so neither its failure, its retries nor a link it still makes
    // touch the new run.
    const Ticket t = newRun();
    m_automatic = false;
    m_retryCount = 0;
    QCoro::Task<void> ending = teardown();
    co_await std::move(ending);
    if (!t.current()) co_return std::nullopt;
    co_return t;
}

QCoro::Task<void> Pairing::runQrFlow(Ticket t, PairingState fresh, QString dropped, QrFlow flow) {
    holdAlive();
    const bool isJoiner = fresh.isJoiner;
    publish(std::move(fresh));
    std::optional<QString> failText;
    if (!isJoiner && !canAdd()) {
        failText = kMasterOnly;
    } else {
        try {
            QCoro::Task<std::optional<QString>> running = flow();
            failText = co_await std::move(running);
        } catch (...) {
            failText = std::move(dropped);
        }
    }
    if (failText) {
        QCoro::Task<void> failing = qrFail(t, *failText);
        co_await std::move(failing);
    }
}

bool Pairing::stillCurrent(const Ticket& t, std::unique_ptr<link::MessageChannel>& channel) {
    if (t.current()) return true;
    link::dropChannel(std::move(channel));
    return false;
}

QCoro::Task<void> Pairing::pairByQrShow(bool isJoiner) {
    if (m_disposed) co_return;
    QCoro::Task<std::optional<Ticket>> beginning = beginQrRun();
    const std::optional<Ticket> t = co_await std::move(beginning);
    if (!t) co_return;
    PairingState fresh;
    fresh.phase = PairingPhase::showingQr;
    fresh.isJoiner = isJoiner;
    QCoro::Task<void> running =
        runQrFlow(*t, std::move(fresh), kQrShowFailed, [this, run = *t, isJoiner] { return showQr(run, isJoiner); });
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> Pairing::showQr(Ticket t, bool isJoiner) {
    const Bytes binding = m_services->backend().randomBytes(kBindingSecretBytes);
    const std::string token = hexOf(m_services->backend().randomBytes(4));

    QCoro::Task<std::optional<link::HotspotCredentials>> raising = raiseQrHotspot(t);
    std::optional<link::HotspotCredentials> hotspot = co_await std::move(raising);
    if (!t.current()) co_return std::nullopt;

    QCoro::Task<std::unique_ptr<link::QrAdvertiser>> advertising = m_services->advertiseQr(token);
    std::unique_ptr<link::QrAdvertiser> advertiser = co_await std::move(advertising);
    if (!t.current()) {
        if (advertiser) advertiser->dispose();
        co_return std::nullopt;
    }
    m_qrAdvertiser = std::move(advertiser);

    std::vector<std::string> hosts = m_services->localHosts();
    if (!hosts.empty()) {
        QCoro::Task<std::unique_ptr<link::LanListener>> opening = m_services->bindListener();
        std::unique_ptr<link::LanListener> listener = co_await std::move(opening);
        if (!t.current()) {
            if (listener) {
                QCoro::Task<void> closing = listener->close();
                co_await std::move(closing);
            }
            co_return std::nullopt;
        }
        m_qrListener = std::move(listener);
    }
    if (hosts.empty() && !m_qrAdvertiser && !hotspot) co_return kQrNotFindable;

    auto show = std::make_unique<QrShow>();
    show->hosts = std::move(hosts);
    show->port = m_qrListener ? m_qrListener->port() : 0;
    if (m_qrAdvertiser) show->token = token;
    show->bindingSecret = link::toBase64(binding);
    show->hotspot = std::move(hotspot);
    m_qrShow = std::move(show);
    renderQr();
    detach(this, refreshQr(t, ++m_refreshGeneration));

    QCoro::Task<std::unique_ptr<link::MessageChannel>> waiting = firstIncoming();
    std::unique_ptr<link::MessageChannel> channel = co_await std::move(waiting);
    if (!stillCurrent(t, channel)) co_return std::nullopt;
    ++m_refreshGeneration;
    for (const QMetaObject::Connection& c : m_subscriptions) QObject::disconnect(c);
    m_subscriptions.clear();
    if (std::unique_ptr<link::LanListener> listener = std::move(m_qrListener)) {
        QCoro::Task<void> closing = listener->close();
        co_await std::move(closing);
        listener.release()->deleteLater();
        if (!stillCurrent(t, channel)) co_return std::nullopt;
    }
    log("qr show: a device connected");
    PairingState::Changes connecting;
    connecting.phase = PairingPhase::connecting;
    publish(state().copyWith(connecting));
    QCoro::Task<void> linking = onLink(t, std::move(channel), false, isJoiner, binding);
    co_await std::move(linking);
    co_return std::nullopt;
}

QCoro::Task<std::optional<link::HotspotCredentials>> Pairing::raiseQrHotspot(Ticket t) {
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_services->hotspot();
        if (!hotspot) co_return std::nullopt;
        QCoro::Task<bool> asking = hotspot->canHost();
        const bool canHost = co_await std::move(asking);
        if (!canHost || !t.current()) co_return std::nullopt;
        PairingHotspot* raising = hotspot.get();
        QCoro::Task<link::HotspotCredentials> hosting = raising->host(freshHotspotCredentials());
        link::HotspotCredentials inUse = co_await std::move(hosting);
        if (!t.current()) {
            QCoro::Task<void> stopping = raising->stop();
            co_await std::move(stopping);
            co_return std::nullopt;
        }
        m_runHotspot = std::move(hotspot);
        QCoro::Task<void> settling = m_services->wait(std::chrono::milliseconds(1000));
        co_await std::move(settling);
        co_return std::optional<link::HotspotCredentials>(std::move(inUse));
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> Pairing::refreshQr(Ticket t, std::uint64_t generation) {
    // A new nonce every few seconds changes the image, not what it means.
    while (t.current() && generation == m_refreshGeneration) {
        QCoro::Task<void> pausing = m_services->wait(kQrRefresh);
        co_await std::move(pausing);
        if (!t.current() || generation != m_refreshGeneration) co_return;
        renderQr();
    }
}

void Pairing::renderQr() {
    if (!m_qrShow || m_disposed) return;
    link::QrHandshakeMessage message;
    message.phase = link::QrHandshakePhase::bootstrap;
    message.hosts = m_qrShow->hosts;
    message.port = m_qrShow->port;
    message.bluetoothToken = m_qrShow->token;
    message.bindingSecret = m_qrShow->bindingSecret;
    if (m_qrShow->hotspot) {
        message.hotspotName = m_qrShow->hotspot->ssid;
        message.hotspotPassphrase = toText(m_qrShow->hotspot->passphrase.bytes());
    }
    message.nonce = hexOf(m_services->backend().randomBytes(2));
    PairingState::Changes changes;
    changes.qrPayload = QString::fromStdString(message.encode());
    publish(state().copyWith(changes));
}

QCoro::Task<std::unique_ptr<link::MessageChannel>> Pairing::firstIncoming() {
    // The first channel from either way wins; every later one is closed at once, even in
    // the same turn of the event loop. The end of either stream before then fails the wait.
    struct Race {
        Completer<bool> done;
        std::unique_ptr<link::MessageChannel> winner;
    };
    auto race = std::make_shared<Race>();
    // The wait resumes on a later turn: the listener is still inside its accepting loop
    // when it hands a channel over, and the winner closes it.
    auto take = [race](link::MessageChannel* channel) {
        std::unique_ptr<link::MessageChannel> owned(channel);
        if (race->winner || race->done.isCompleted()) {
            link::dropChannel(std::move(owned));
            return;
        }
        race->winner = std::move(owned);
        QTimer::singleShot(0, QCoreApplication::instance(), [race] { race->done.complete(true); });
    };
    if (m_qrListener) {
        m_subscriptions.push_back(QObject::connect(m_qrListener.get(), &link::LanListener::connectionAccepted, this,
                                                   [take](link::SocketChannel* channel) { take(channel); }));
        m_subscriptions.push_back(QObject::connect(m_qrListener.get(), &link::LanListener::closed, this, [race] {
            race->done.fail(link::ChannelError("the pairing listener closed"));
        }));
    }
    if (m_qrAdvertiser) {
        m_subscriptions.push_back(QObject::connect(m_qrAdvertiser.get(), &link::QrAdvertiser::connection, this,
                                                   [take](link::MessageChannel* channel) { take(channel); }));
        m_subscriptions.push_back(QObject::connect(m_qrAdvertiser.get(), &QObject::destroyed, this, [race] {
            race->done.fail(link::ChannelError("the pairing advertisement ended"));
        }));
    }
    co_await race->done;
    co_return std::move(race->winner);
}

QCoro::Task<void> Pairing::pairByQrText(QString text, bool isJoiner) {
    std::optional<link::QrHandshakeMessage> message = link::QrHandshakeMessage::tryParse(text.trimmed().toStdString());
    if (!message || message->phase != link::QrHandshakePhase::bootstrap) {
        if (state().busy() && state().phase != PairingPhase::showingQr) co_return;
        const Ticket t = newRun();
        QCoro::Task<void> failing = qrFail(t, kQrNotPairingCode);
        co_await std::move(failing);
        co_return;
    }
    QCoro::Task<void> scanning = pairByQrScan(std::move(*message), isJoiner);
    co_await std::move(scanning);
}

QCoro::Task<void> Pairing::pairByQrScan(link::QrHandshakeMessage message, bool isJoiner) {
    if (m_disposed) co_return;
    if (state().busy() && state().phase != PairingPhase::showingQr) co_return;
    QCoro::Task<std::optional<Ticket>> beginning = beginQrRun();
    const std::optional<Ticket> t = co_await std::move(beginning);
    if (!t) co_return;

    std::optional<Bytes> binding;
    if (message.bindingSecret && !message.hosts.empty()) {
        try {
            binding = link::fromBase64(*message.bindingSecret);
        } catch (...) {
            binding.reset();
        }
        if (binding && binding->empty()) binding.reset();
    }
    if (!binding) {
        QCoro::Task<void> failing = qrFail(*t, kQrNotPairingCode);
        co_await std::move(failing);
        co_return;
    }
    PairingState fresh;
    fresh.phase = PairingPhase::connecting;
    fresh.isJoiner = isJoiner;
    fresh.transport = PairingTransport::wifi;
    QCoro::Task<void> running = runQrFlow(
        *t, std::move(fresh), kQrScanDropped,
        [this, run = *t, message = std::move(message), isJoiner, secret = std::move(*binding)] {
            return scanQr(run, message, isJoiner, secret);
        });
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> Pairing::scanQr(Ticket t, link::QrHandshakeMessage message, bool isJoiner,
                                                    Bytes binding) {
    QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = dialHosts(t, message.hosts, message.port);
    std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
    if (!stillCurrent(t, channel)) co_return std::nullopt;
    if (!channel && message.hotspotName) {
        reportTransport(PairingTransport::hotspot);
        QCoro::Task<bool> joining =
            joinQrHotspot(t, *message.hotspotName, message.hotspotPassphrase.value_or(std::string()));
        const bool joined = co_await std::move(joining);
        if (!t.current()) co_return std::nullopt;
        if (joined) {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> again = dialHosts(t, message.hosts, message.port);
            channel = co_await std::move(again);
            if (!stillCurrent(t, channel)) co_return std::nullopt;
        }
    }
    if (!channel && message.bluetoothToken) {
        reportTransport(PairingTransport::bluetooth);
        if (m_services->bluetoothPoweredOn()) {
            try {
                QCoro::Task<std::unique_ptr<link::MessageChannel>> reaching =
                    m_services->connectQrBluetooth(*message.bluetoothToken);
                channel = co_await std::move(reaching);
            } catch (...) {
                channel.reset();
            }
            if (!stillCurrent(t, channel)) co_return std::nullopt;
        }
    }
    if (!channel) co_return message.bluetoothToken ? kQrUnreachable : kQrUnreachableNoToken;
    QCoro::Task<void> linking = onLink(t, std::move(channel), true, isJoiner, std::move(binding));
    co_await std::move(linking);
    co_return std::nullopt;
}

QCoro::Task<std::unique_ptr<link::MessageChannel>> Pairing::dialHosts(Ticket t, std::vector<std::string> hosts,
                                                                       int port) {
    for (const std::string& host : hosts) {
        if (!t.current()) co_return std::unique_ptr<link::MessageChannel>();
        try {
            QCoro::Task<std::unique_ptr<link::MessageChannel>> dialling = m_services->dial(host, port);
            std::unique_ptr<link::MessageChannel> channel = co_await std::move(dialling);
            if (channel) co_return channel;
        } catch (...) {
        }
    }
    co_return std::unique_ptr<link::MessageChannel>();
}

QCoro::Task<bool> Pairing::joinQrHotspot(Ticket t, std::string name, std::string passphrase) {
    try {
        std::unique_ptr<PairingHotspot> hotspot = m_services->hotspot();
        if (!hotspot) co_return false;
        PairingHotspot* joining = hotspot.get();
        QCoro::Task<bool> asking = joining->join(link::HotspotCredentials{name, crypto::SecureBytes(toBytes(passphrase))});
        const bool joined = co_await std::move(asking);
        if (!joined || !t.current()) co_return false;
        m_runHotspot = std::move(hotspot);
        QCoro::Task<void> settling = m_services->wait(std::chrono::milliseconds(2000));
        co_await std::move(settling);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

void Pairing::reportTransport(PairingTransport transport) {
    if (m_disposed || state().phase != PairingPhase::connecting) return;
    PairingState::Changes changes;
    changes.transport = transport;
    publish(state().copyWith(changes));
}

}  // namespace ostrel
