/*
 * Takes a share from another device, from the first connection to the saved items. An inbound
 * channel waits among the unopened requests until its sender has opened the share, then becomes
 * the one pending request, watched by a timer until the user answers. Accepting it hands the
 * channel to runSession. A received payload is put into the state for review by
 * offerReceivedPayload, and acceptIncoming prunes it to the selection and imports it into the
 * chosen folder. The session is stopped after a decline, a failed import or a finished one.
 */
#include "application/features/sharing/controller/sharing.h"

#include <algorithm>

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/sharing/controller/incoming_request.h"
#include "application/features/sharing/controller/share_import.h"
#include "application/features/vault/controller/vault_tree.h"
#include "crypto/vault/vault_crypto.h"
#include "link/share/session_runner.h"

namespace ostrel {

namespace {

// The name every vault's top folder has; a share of a whole vault carries it on top.
constexpr std::string_view kSenderRootName = crypto::VaultCrypto::kRootName;

// Cuts spaces, tabs and line ends at both ends only. For " \tTrip notes \n" first is 2 and last is
// 11, so 10 characters remain; text of nothing but blanks gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void SharingController::onIncomingChannel(link::MessageChannel* channel) {
    std::unique_ptr<link::MessageChannel> adopted(channel);
    // One inbound share at a time; one that arrives during a session is refused quietly.
    if (m_runner || m_pending || m_connecting || m_unopened.size() >= kMaxUnopened) {
        link::dropChannel(std::move(adopted));
        return;
    }
    // Shown only once its sender has opened the share; one that goes away before ends
    // without a word.
    auto request = std::make_unique<IncomingRequest>(std::move(adopted));
    // Taken before the move below empties the unique_ptr. It stays valid when the vector grows,
    // since only the owning pointers move, not the requests.
    IncomingRequest* raw = request.get();
    connect(raw, &IncomingRequest::completed, this, [this, raw] { onRequestOpened(raw); });
    connect(raw, &IncomingRequest::rejected, this, [this, raw] { link::dropChannel(takeUnopened(raw)); });
    m_unopened.push_back(std::move(request));
    // Started last, so that a request that completes or is rejected at once is already connected
    // and can be found by takeUnopened.
    raw->start();
}

void SharingController::onRequestOpened(IncomingRequest* request) {
    std::unique_ptr<IncomingRequest> opened = takeUnopened(request);
    if (!opened) return;
    opened->disconnect(this);
    // Checked again because several requests may be unopened side by side. If two devices connect
    // and both open their share, the first becomes pending and the second is dropped here.
    if (m_runner || m_pending || m_connecting) {
        link::dropChannel(std::move(opened));
        return;
    }
    m_pending = std::move(opened);
    m_pendingSince = std::chrono::steady_clock::now();
    m_senderCheck.start();
    update({.stage = SharingStage::incomingRequest});
}

// Compares addresses only and never dereferences the argument, so a pointer to a request that has
// already left the list just gives null.
std::unique_ptr<IncomingRequest> SharingController::takeUnopened(IncomingRequest* request) {
    const auto found = std::find_if(m_unopened.begin(), m_unopened.end(),
                                    [request](const std::unique_ptr<IncomingRequest>& r) { return r.get() == request; });
    if (found == m_unopened.end()) return nullptr;
    std::unique_ptr<IncomingRequest> taken = std::move(*found);
    m_unopened.erase(found);
    return taken;
}

void SharingController::dropUnopened() {
    // The exchange empties the member before the first request is dropped, so anything that runs
    // meanwhile sees an empty list and not one being walked.
    for (std::unique_ptr<IncomingRequest>& request : std::exchange(m_unopened, {})) {
        request->disconnect(this);
        link::dropChannel(std::move(request));
    }
}

void SharingController::checkPendingSender() {
    if (!m_pending) {
        // The timer ends itself when it finds nothing pending, so other paths may clear m_pending
        // without stopping it.
        m_senderCheck.stop();
        return;
    }
    // The channel is not read until the user accepts, but its end is known at once: a
    // sender that gave up (or timed out) leaves a request nobody can answer any more.
    const bool gone = m_pending->hasEnded() || !m_pending->isOpen();
    // The steady clock is immune to changes of the system time. The age is looked at only when the
    // timer fires, so a request may outlive the limit by up to one interval.
    const bool tooOld = std::chrono::steady_clock::now() - m_pendingSince >= m_requestTimeout;
    if (!gone && !tooOld) return;
    discardPending();
    // The error replaces only the question itself; if the state has moved on to something else,
    // the request goes without a message.
    if (m_state.stage == SharingStage::incomingRequest) {
        setState(SharingState::initial().copyWith({.stage = SharingStage::failed, .error = SharingTexts::kSenderGone}));
    }
}

QCoro::Task<> SharingController::acceptIncomingConnection() {
    // A second accept finds m_pending already moved away and does nothing.
    if (!m_pending) co_return;
    m_senderCheck.stop();
    std::unique_ptr<link::MessageChannel> channel = std::move(m_pending);
    auto running = runSession(std::move(channel), link::HandshakeRole::responder);
    co_await std::move(running);
}

QCoro::Task<> SharingController::declineIncomingConnection() {
    discardPending();
    setState(SharingState::initial());
    // Nothing is awaited here; this statement is what makes the function a coroutine.
    co_return;
}

void SharingController::offerReceivedPayload(link::SharePayload payload, std::vector<link::ShareAttachment> attachments) {
    // Copied out before the payload is moved. The payload then lives in one const object shared by
    // all copies of the state, which matters because the user's selection names its nodes by
    // address.
    std::string sender = payload.senderName;
    update({.stage = SharingStage::reviewing,
            .peerName = std::move(sender),
            .incoming = std::make_shared<const link::SharePayload>(std::move(payload)),
            .incomingAttachments = std::make_shared<const SharingState::Attachments>(std::move(attachments))});
}

QCoro::Task<> SharingController::declineIncoming() {
    // The state is reset before the wait, so the review disappears without waiting for the session
    // to close.
    setState(SharingState::initial());
    auto stopping = stopSession();
    co_await std::move(stopping);
}

QCoro::Task<> SharingController::acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected,
                                                std::string icon, std::optional<std::string> newFolderName) {
    // Own shared pointers keep the payload and the vault session alive through the waits below,
    // even if the state is replaced or the vault gives up its session.
    const link::SharedPayload payload = m_state.incoming;
    const std::shared_ptr<const crypto::VaultSession> session = m_services->session();
    if (!payload || !session) co_return;
    QPointer<SharingController> self(this);

    // Whatever ends the import without success ends the session too and says why, so the
    // next device that shares here is not refused because this one is still held.
    const auto endWith = [this, self](std::string error) -> QCoro::Task<> {
        auto stopping = stopSession();
        co_await std::move(stopping);
        if (self) setState(SharingState::initial().copyWith({.stage = SharingStage::failed, .error = std::move(error)}));
    };

    std::vector<link::ShareNode> pruned;
    for (const link::ShareNode& node : payload->nodes) {
        // The kept nodes are new objects, so the addresses in selected do not match them and are
        // of no use after this loop.
        if (auto kept = pruneShareNode(node, selected)) pruned.push_back(std::move(*kept));
    }
    if (pruned.empty()) {
        auto ending = endWith(SharingTexts::kNothingSelected);
        co_await std::move(ending);
        co_return;
    }

    const std::shared_ptr<const SharingState::Attachments> attachments = m_state.incomingAttachments;
    std::size_t created = 0;
    std::size_t skipped = 0;
    bool failed = false;
    try {
        auto fetching = m_services->repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(fetching);
        if (!self) co_return;
        std::shared_ptr<MediaRepository> media;
        // The media repository is fetched only for a share with attachments; otherwise the
        // importer gets a null pointer.
        if (!attachments->empty()) {
            auto fetchingMedia = m_services->mediaRepository();
            media = co_await std::move(fetchingMedia);
            if (!self) co_return;
        }
        VaultTree* tree = m_services->vaultTree();
        const std::shared_ptr<const OpenNode> opened = tree ? tree->opened(destinationId) : nullptr;
        // Covers a missing tree as well as a destination that it cannot open.
        if (!opened) {
            auto ending = endWith(SharingTexts::kDestinationGone);
            co_await std::move(ending);
            co_return;
        }
        // A copy of its own, because it may be replaced by the new folder below and has to last
        // through the waits whatever happens to the tree.
        OpenNode destination = opened->clone();
        const std::string folderName = trimmed(newFolderName.value_or(""));
        // A name left out and one of blanks only both mean that no folder is made and the items go
        // straight into the destination.
        if (!folderName.empty()) {
            VaultRepository::CreateOptions options;
            options.icon = icon;
            destination = repository->treeWriter().createChild(folderName, destination, *session,
                                                               crypto::NodeType::folder, options);
            ++created;
        }
        ShareImporter importer(*repository, *session, media, *attachments);
        for (const link::ShareNode& node : pruned) {
            // A folder named like the destination is the destination; the sender's whole
            // vault (its root) is never an item of its own: either way its contents land
            // in the chosen folder itself.
            if (node.isFolder() && (node.name == destination.payload->name || node.name == kSenderRootName)) {
                for (const link::ShareNode& child : node.children) {
                    auto importing = importer.importInto(child, destination);
                    co_await std::move(importing);
                }
            } else {
                auto importing = importer.importInto(node, destination);
                co_await std::move(importing);
            }
            if (!self) co_return;
        }
        // Added to the count, since the new folder may already have made it 1.
        created += importer.created();
        skipped = importer.skipped();
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the failure is only noted here and
        // the session is ended after it.
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        auto ending = endWith(SharingTexts::kCouldNotSave);
        co_await std::move(ending);
        co_return;
    }
    // The tree is asked for again because the pointer from before the import may be out of date
    // after the waits.
    if (VaultTree* tree = m_services->vaultTree(); tree && created > 0) detach(tree, tree->reload());
    // Counts the top nodes that were kept, not what is inside them: one folder with ten entries is
    // recorded as 1.
    recordHistory(HistoryKind::received, pruned.size());
    SharingState::Changes done{.stage = SharingStage::done};
    // "These are added as new items": what was not added, and why, is said.
    if (skipped > 0) done.error = SharingTexts::skipped(skipped, created == 0);
    update(std::move(done));
    auto stopping = stopSession();
    co_await std::move(stopping);
}

}  // namespace ostrel
