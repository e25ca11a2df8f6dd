/*
 * Drives one share over a message channel, from dialling or accepting to its end, and publishes
 * each step through the context's state. A sender passes through connectTo, run and sendShare; a
 * receiver enters at run and waits in awaitPayload, while the runner's events arrive in onEvent
 * and move the stage on. Other calls can come in while a coroutine is suspended, so after an await
 * the code checks the guarded holder pointer, and m_runner or m_generation where the session may
 * have changed. stop() alters the last two, which is how a suspended coroutine learns that its
 * session is over.
 */
#include "application/features/sharing/controller/sharing_session.h"

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/core/log_categories.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/sharing/controller/finish_quietly.h"
#include "application/features/sharing/controller/share_builder.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/controller/sharing_context.h"
#include "application/features/sharing/controller/sharing_texts.h"
#include "common/current_failure.h"
#include "link/ble/ble_gateway.h"
#include "link/rendezvous/presence.h"
#include "link/handshake_failure.h"
#include "link/in_memory_peer_store.h"
#include "link/link_error.h"
#include "link/share/session_runner.h"
#include "link/transport/connect_to_peer.h"

namespace ostrel {

namespace {

// Holds the runner itself and touches no member of the session, so it can run detached. Failures
// end in the log because nobody awaits the result.
QCoro::Task<> answerVerification(std::shared_ptr<link::SessionRunner> runner, std::int64_t nowMs) {
    try {
        auto answering = runner->verifyPeer(true, nowMs, false);
        co_await std::move(answering);
    } catch (...) {
        qCWarning(lcSharing, "answering the peer's verification failed: %s",
                  currentFailure().c_str());
    }
}

}  // namespace

SharingSession::~SharingSession() {
    // The holder is going away: nothing the runner says reaches it any more, and its
    // close is not awaited.
    if (m_runner) m_runner->disconnect(&m_context.holder());
    detach(nullptr, finishQuietly(std::move(m_runner), [](link::SessionRunner& r) { return r.close(); }));
}

QCoro::Task<> SharingSession::connectTo(FoundDevice device, std::vector<std::string> nodeIds) {
    // One session at a time: a second tap while connecting would orphan the first runner
    // with its channel open and its session key alive.
    if (m_runner || m_connecting) co_return;
    // Covers the time before m_runner exists; busy() reads both. stop() leaves it set, so another
    // connectTo is ignored until the stopped dial has come back.
    m_connecting = true;
    // Taken before the first suspension. If this makes the number 5 and stop() makes it 6 during
    // the dial, the returning dial finds 5 != 6 and drops its channel.
    const std::uint64_t generation = ++m_generation;
    m_nodeIds = std::move(nodeIds);
    m_context.update({.stage = SharingStage::connecting});
    QPointer<SharingController> self(&m_context.holder());
    try {
        std::unique_ptr<link::MessageChannel> channel;
        if (device.transport == ShareTransport::bluetooth) {
            link::BleGateway* gateway = m_context.services().bleGateway();
            if (!gateway || !device.bleDevice) throw link::LinkError("Bluetooth is not available here");
            link::BleDiscovery target = *device.bleDevice;
            auto dialling = gateway->connect(std::move(target), link::SharingPresence::kPurpose);
            channel = co_await std::move(dialling);
            // A null channel is turned into an exception so that it takes the same path to the
            // state as every other dialling error.
            if (!channel) throw link::LinkError("the device did not answer");
        } else {
            if (!device.lanPeer) throw link::LinkError("the device has no address");
            link::DiscoveredPeer peer = *device.lanPeer;
            auto dialling = link::connectToPeer(std::move(peer), m_context.services().connectTimeout());
            channel = co_await std::move(dialling);
        }
        // Checked before any member is touched, because the session may be gone along with the
        // holder.
        if (!self) co_return;
        m_connecting = false;
        if (generation != m_generation) {
            // Stopped while dialling.
            link::dropChannel(std::move(channel));
            co_return;
        }
        // run() reports a HandshakeFailure itself. Anything else it throws, such as an identity
        // that cannot be read, lands in the catch below and is shown as a failed connection.
        auto running = run(std::move(channel), link::HandshakeRole::initiator);
        co_await std::move(running);
    } catch (const std::exception& error) {
        if (!self) co_return;
        m_connecting = false;
        // A dial that fails after stop() stays silent, as the state has moved on without it.
        if (generation == m_generation) m_context.fail(SharingTexts::kCouldNotConnect + link::printedForm(error));
    }
}

QCoro::Task<> SharingSession::run(std::unique_ptr<link::MessageChannel> channel, link::HandshakeRole role) {
    QPointer<SharingController> self(&m_context.holder());
    // Read before the runner is made: if this throws, the exception goes to the caller with
    // m_runner still unset.
    auto identifying = m_context.services().identity();
    std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(identifying);
    if (!self) co_return;
    // A store for this session alone, never saved: no device is known in advance, so
    // every share asks the users to compare the digits, and nothing is remembered.
    auto store = std::make_shared<link::InMemoryPeerStore>();
    auto runner = std::make_shared<link::SessionRunner>(m_context.services().backend(), std::move(channel), identity,
                                                        std::move(store), role);
    // The local pointer keeps the runner alive across the awaits even after stop() empties the
    // member; comparing the two then shows whether this session is still the current one.
    m_runner = runner;
    m_role = role;
    const std::uint64_t generation = m_generation;
    // Connected before connect() so that events raised during the handshake are not missed. The
    // holder is the receiver, which lets stop() and the destructor cut the connection by naming
    // it.
    QObject::connect(runner.get(), &link::SessionRunner::sessionEvent, &m_context.holder(),
                     [this](const link::SessionEvent& event) { onEvent(event); });
    // Only the responder waits for a payload, and it starts ahead of connect() because a peer may
    // also leave while the digits are still on show.
    if (role == link::HandshakeRole::responder) detach(&m_context.holder(), awaitPayload(runner));
    try {
        auto connecting = runner->connect();
        co_await std::move(connecting);
        if (!self || m_runner != runner) co_return;
        if (role == link::HandshakeRole::initiator) {
            m_context.update({.stage = SharingStage::transferring});
            auto sending = sendShare(runner);
            co_await std::move(sending);
        }
    } catch (const link::HandshakeFailure& failure) {
        if (self && m_runner == runner && generation == m_generation) m_context.fail(failure.what());
    }
}

QCoro::Task<> SharingSession::awaitPayload(std::shared_ptr<link::SessionRunner> runner) {
    // The payload itself reaches the state through the runner's event. A sender that goes
    // away before it arrives would leave this device showing the code for ever.
    QPointer<SharingController> self(&m_context.holder());
    try {
        auto receiving = runner->receive();
        co_await std::move(receiving);
    } catch (...) {
        if (!self || m_runner != runner) co_return;
        const SharingStage stage = m_context.state().stage;
        // Limited to the stages before a payload is in hand. Once the stage is reviewing, a sender
        // that disconnects must not replace the received items with an error, and an earlier
        // failure keeps its own reason.
        if (stage == SharingStage::verifying || stage == SharingStage::transferring ||
            stage == SharingStage::incomingRequest) {
            m_context.fail(SharingTexts::kPeerLeft);
        }
    }
}

void SharingSession::onEvent(const link::SessionEvent& event) {
    if (const auto* verify = std::get_if<link::VerifyPeerRequested>(&event)) {
        m_context.update({.stage = SharingStage::verifying,
                .authenticationString = verify->shortAuthenticationString,
                .peerName = verify->peerName,
                .peerFingerprint = verify->peerFingerprint});
        // The receiving user only shows the digits; the sending user decides.
        if (m_role == link::HandshakeRole::responder && m_runner) {
            // Detached because this handler is an ordinary function and cannot await the answer.
            detach(nullptr, answerVerification(m_runner, m_context.services().nowMs()));
        }
    } else if (const auto* progress = std::get_if<link::TransferProgressed>(&event)) {
        const auto& p = progress->progress;
        // 512 of 2048 gives 0.25. A total of zero counts as complete, which also avoids dividing
        // by zero.
        const double fraction = p.total > 0 ? static_cast<double>(p.received) / static_cast<double>(p.total) : 1.0;
        m_context.update({.stage = SharingStage::transferring, .progress = fraction});
    } else if (const auto* offered = std::get_if<link::PayloadOffered>(&event)) {
        // The empty attachment list is given explicitly: an absent field keeps its old value, so
        // attachments of an earlier payload would otherwise stay beside this one.
        m_context.update({.stage = SharingStage::reviewing,
                .peerName = offered->peerName,
                .incoming = offered->payload,
                .incomingAttachments = std::make_shared<const SharingState::Attachments>()});
    } else if (const auto* ended = std::get_if<link::SessionEnded>(&event)) {
        // An end without a reason leaves the stage as it is.
        if (ended->reason) m_context.fail(*ended->reason);
    }
}

QCoro::Task<> SharingSession::confirmDigits(bool match) {
    QPointer<SharingController> self(&m_context.holder());
    if (std::shared_ptr<link::SessionRunner> runner = m_runner) {
        try {
            auto answering = runner->verifyPeer(match, m_context.services().nowMs());
            co_await std::move(answering);
        } catch (...) {
            qCWarning(lcSharing, "answering the peer's verification failed: %s",
                      currentFailure().c_str());
        }
        if (!self) co_return;
    }
    // A mismatch is reported even when no runner is left to answer. The text is published before
    // the close is awaited, so it does not wait for the other side.
    if (!match) {
        m_context.fail(SharingTexts::kCodesDiffer);
        auto stopping = stop();
        co_await std::move(stopping);
    }
}

QCoro::Task<> SharingSession::sendShare(std::shared_ptr<link::SessionRunner> runner) {
    if (m_nodeIds.empty()) co_return;
    QPointer<SharingController> self(&m_context.holder());
    std::size_t unreadable = 0;
    // The ids are copied into the task, so stop() clearing m_nodeIds meanwhile does not disturb
    // the build.
    auto building = buildSharePayload(m_nodeIds, &unreadable);
    std::optional<link::SharePayload> payload = co_await std::move(building);
    if (!self || m_runner != runner) co_return;
    if (!payload) {
        m_context.fail(SharingTexts::kNothingToSend);
        auto stopping = stop();
        co_await std::move(stopping);
        co_return;
    }
    // Counted before the payload is moved away. These are top-level nodes: a folder with ten
    // children counts as one.
    const std::size_t count = payload->nodes.size();
    try {
        auto sending = runner->send(std::move(*payload));
        co_await std::move(sending);
        if (!self || m_runner != runner) co_return;
        m_context.recordHistory(HistoryKind::shared, count);
        SharingState::Changes done{.stage = SharingStage::done, .progress = 1.0};
        // Say what was left behind rather than report the whole selection as sent.
        if (unreadable > 0) done.error = SharingTexts::notSent(unreadable);
        m_context.update(std::move(done));
    } catch (const std::exception& error) {
        // Ending the session can make a pending send throw; the runner check keeps that from being
        // shown as a failed transfer.
        if (self && m_runner == runner) m_context.fail(SharingTexts::kTransferFailed + link::printedForm(error));
    }
}

QCoro::Task<std::optional<link::SharePayload>> SharingSession::buildSharePayload(std::vector<std::string> nodeIds,
                                                                                    std::size_t* unreadable) {
    const std::shared_ptr<const crypto::VaultSession> session = m_context.services().session();
    // The early returns leave `unreadable` untouched, so a caller has to initialise it, as
    // sendShare does with 0.
    if (!session) co_return std::nullopt;
    QPointer<SharingController> self(&m_context.holder());
    auto fetching = m_context.services().repository();
    std::shared_ptr<VaultRepository> repository = co_await std::move(fetching);
    if (!self || !repository) co_return std::nullopt;
    std::string senderName = link::SharePayload::kUnknownSender;
    try {
        auto identifying = m_context.services().identity();
        const std::shared_ptr<const link::DeviceIdentity> identity = co_await std::move(identifying);
        if (identity && !identity->displayName.empty()) senderName = identity->displayName;
    } catch (...) {
        // Without our identity the share names its sender as unknown.
    }
    if (!self) co_return std::nullopt;
    ShareBuilder builder(*repository, *session, m_context.services().vaultTree());
    BuiltShare built = builder.build(nodeIds, std::move(senderName), m_context.services().nowMs());
    if (unreadable) *unreadable = built.unreadable;
    co_return std::move(built.payload);
}

// The number moves on and m_runner is emptied before anything is awaited, so coroutines that
// resume during the close already see the session as ended, and a second stop() finds nothing to
// close.
QCoro::Task<> SharingSession::stop() {
    ++m_generation;
    m_nodeIds.clear();
    m_context.setQrSession(false);
    std::shared_ptr<link::SessionRunner> runner = std::move(m_runner);
    if (!runner) co_return;
    // Cut before closing, or a SessionEnded raised by the close could still reach onEvent and
    // overwrite the state.
    runner->disconnect(&m_context.holder());
    auto closing = finishQuietly(runner, [](link::SessionRunner& r) { return r.close(); });
    co_await std::move(closing);
}

}  // namespace ostrel
