#include "application/features/sharing/controller/sharing_review.h"

#include <QPointer>

#include "application/core/async/detach.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/sharing/controller/share_import.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/sharing/controller/sharing_context.h"
#include "application/features/sharing/controller/sharing_session.h"
#include "application/features/sharing/controller/sharing_texts.h"
#include "application/features/vault/controller/vault_tree.h"
#include "crypto/vault/vault_crypto.h"

namespace ostrel {

namespace {

// The name every vault's top folder has; a share of a whole vault carries it on top.
constexpr std::string_view kSenderRootName = crypto::VaultCrypto::kRootName;

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

void SharingReview::offerReceivedPayload(link::SharePayload payload, std::vector<link::ShareAttachment> attachments) {
    std::string sender = payload.senderName;
    SharingState next = m_context.state().copyWith(
        {.stage = SharingStage::reviewing,
         .peerName = std::move(sender),
         .incoming = std::make_shared<const link::SharePayload>(std::move(payload)),
         .incomingAttachments = std::make_shared<const SharingState::Attachments>(std::move(attachments))});
    // A new review owes nothing to the last one's outcome: its message would be read as
    // this import's.
    next.error.reset();
    m_context.setState(std::move(next));
}

QCoro::Task<> SharingReview::declineIncoming() {
    m_context.setState(SharingState::initial());
    auto stopping = m_session.stop();
    co_await std::move(stopping);
}

QCoro::Task<> SharingReview::acceptIncoming(std::string destinationId, std::set<const link::ShareNode*> selected,
                                                std::string icon, std::optional<std::string> newFolderName) {
    const link::SharedPayload payload = m_context.state().incoming;
    const std::shared_ptr<const crypto::VaultSession> session = m_context.services().session();
    if (!payload || !session) co_return;
    QPointer<SharingController> self(&m_context.holder());

    // Whatever ends the import without success ends the session too and says why, so the
    // next device that shares here is not refused because this one is still held.
    const auto endWith = [this, self](std::string error) -> QCoro::Task<> {
        auto stopping = m_session.stop();
        co_await std::move(stopping);
        if (self) m_context.setState(SharingState::initial().copyWith({.stage = SharingStage::failed, .error = std::move(error)}));
    };

    std::vector<link::ShareNode> pruned;
    for (const link::ShareNode& node : payload->nodes) {
        if (auto kept = pruneShareNode(node, selected)) pruned.push_back(std::move(*kept));
    }
    if (pruned.empty()) {
        auto ending = endWith(SharingTexts::kNothingSelected);
        co_await std::move(ending);
        co_return;
    }

    const std::shared_ptr<const SharingState::Attachments> attachments = m_context.state().incomingAttachments;
    std::size_t created = 0;
    std::size_t skipped = 0;
    bool failed = false;
    try {
        auto fetching = m_context.services().repository();
        std::shared_ptr<VaultRepository> repository = co_await std::move(fetching);
        if (!self) co_return;
        std::shared_ptr<MediaRepository> media;
        if (!attachments->empty()) {
            auto fetchingMedia = m_context.services().mediaRepository();
            media = co_await std::move(fetchingMedia);
            if (!self) co_return;
        }
        VaultTree* tree = m_context.services().vaultTree();
        const std::shared_ptr<const OpenNode> opened = tree ? tree->opened(destinationId) : nullptr;
        if (!opened) {
            auto ending = endWith(SharingTexts::kDestinationGone);
            co_await std::move(ending);
            co_return;
        }
        OpenNode destination = opened->clone();
        const std::string folderName = trimmed(newFolderName.value_or(""));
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
        created += importer.created();
        skipped = importer.skipped();
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) {
        auto ending = endWith(SharingTexts::kCouldNotSave);
        co_await std::move(ending);
        co_return;
    }
    if (VaultTree* tree = m_context.services().vaultTree(); tree && created > 0) detach(tree, tree->reload());
    m_context.recordHistory(HistoryKind::received, pruned.size());
    // The items are in the vault now: the payload under review (their values in the clear)
    // and its attachments go, rather than wait in the holder for the next share or past
    // the lock.
    SharingState next = m_context.state().copyWith({.stage = SharingStage::done});
    // "These are added as new items": what was not added, and why, is said; an import
    // that skipped nothing says nothing of the kind, whatever an earlier one said.
    next.error.reset();
    if (skipped > 0) next.error = SharingTexts::skipped(skipped, created == 0);
    next.incoming = nullptr;
    next.incomingAttachments = std::make_shared<const SharingState::Attachments>();
    m_context.setState(std::move(next));
    auto stopping = m_session.stop();
    co_await std::move(stopping);
}

}  // namespace ostrel
