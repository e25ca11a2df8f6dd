/*
 * Seals a selection and its media into one password-protected share file. The controller's session
 * builds the payload, gatherAttachments walks the same selection for media, and both go to the
 * sealing step. Media files are carried in their stored, encrypted form, each with its own key in
 * its metadata. Without a payload there is no file; without a session, repository, media store or
 * tree the file is sealed with no attachments.
 */
#include "application/features/sharing/controller/share_file_sealer.h"

#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "application/features/sharing/controller/sharing.h"
#include "application/features/vault/controller/vault_tree.h"
#include "crypto/common/base64.h"
#include "crypto/common/wipe.h"
#include "crypto/primitives/crypto_backend.h"
#include "link/share/share_node.h"

namespace ostrel {

// The state of one gathering. The references are borrowed from shared pointers that
// gatherAttachments holds until the walk ends. Nodes are tracked by node id and attachments by row
// id, since one media row may be reached through several fields.
struct ShareFileSealer::Walk {
    VaultRepository& repository;
    MediaRepository& media;
    const crypto::VaultSession& session;
    std::set<std::string> visited;
    std::set<std::string> taken;
    std::vector<link::ShareAttachment> attachments;
};

ShareFileSealer::ShareFileSealer(std::shared_ptr<SharingController> controller, Sources sources)
    : m_controller(std::move(controller)), m_sources(std::move(sources)) {}

// This object must outlive the task, because gatherAttachments is called on it after the first
// wait.
QCoro::Task<std::optional<Bytes>> ShareFileSealer::seal(std::vector<std::string> nodeIds,
                                                         crypto::PasswordSecret password) {
    std::shared_ptr<SharingController> controller = m_controller;
    std::shared_ptr<crypto::CryptoBackend> backend = m_sources.backend;
    QCoro::Task<std::optional<link::SharePayload>> building = controller->session().buildSharePayload(nodeIds);
    std::optional<link::SharePayload> payload = co_await std::move(building);
    if (!payload) co_return std::nullopt;
    QCoro::Task<std::vector<link::ShareAttachment>> gathering = gatherAttachments(std::move(nodeIds));
    std::vector<link::ShareAttachment> attachments = co_await std::move(gathering);
    // The key derivation runs on a worker thread.
    QCoro::Task<Bytes> sealing =
        link::ShareFile::seal(std::move(attachments), backend, std::move(password), std::move(*payload));
    co_return co_await std::move(sealing);
}

QCoro::Task<std::vector<link::ShareAttachment>> ShareFileSealer::gatherAttachments(std::vector<std::string> nodeIds) {
    const Sources sources = m_sources;
    // Holding the pointer keeps the session in existence across the two waits below, as the walk
    // uses it by reference.
    const std::shared_ptr<const crypto::VaultSession> session = sources.session();
    if (!session) co_return std::vector<link::ShareAttachment>{};
    QCoro::Task<std::shared_ptr<VaultRepository>> fetching = sources.repository();
    const std::shared_ptr<VaultRepository> repository = co_await std::move(fetching);
    QCoro::Task<std::shared_ptr<MediaRepository>> fetchingMedia = sources.media();
    const std::shared_ptr<MediaRepository> media = co_await std::move(fetchingMedia);
    const std::shared_ptr<VaultTree> tree = sources.tree();
    if (!repository || !media || !tree) co_return std::vector<link::ShareAttachment>{};
    Walk walking{*repository, *media, *session, {}, {}, {}};
    for (const std::string& id : nodeIds) {
        // Selected nodes come only from the tree's opened ones, and one it does not hold adds no
        // attachments. Their children are opened through the repository.
        const std::shared_ptr<const OpenNode> node = tree->opened(id);
        if (!node || node->payload->archivedAt) continue;
        walk(walking, *node, 1);
    }
    // A member of a local is not moved implicitly, so without the explicit move all the file data
    // would be copied.
    co_return std::move(walking.attachments);
}

// Takes the media of the node's own fields first, then goes down into its children. An exception
// while reading or unwrapping media ends the whole gathering, whereas a child that does not open
// is only skipped.
void ShareFileSealer::walk(Walk& walking, const OpenNode& node, std::size_t depth) {
    // A node reached twice (selected with its folder, or linked from two folders) is
    // walked once; the nesting a payload may have bounds the walk as well.
    if (!walking.visited.insert(node.id).second || depth > link::ShareNode::kMaxDepth) return;
    for (const domain::SecretField& field : node.fields()) {
        if (!field.mediaId()) continue;
        const std::optional<MediaAttachment> row = walking.media.forField(node.id, field.id(), field.mediaId());
        if (!row || !walking.taken.insert(row->id).second) continue;
        Bytes data = walking.media.files().readCiphertext(row->fileName);
        // The media key is wrapped with the key of the node that owns the field, so it has to be
        // unwrapped here, while that node is at hand.
        crypto::SecureBytes key = walking.media.files().unwrapKey(row->stored(), node.key);
        // Declared outside the try so that the handler can wipe it as well. Only this working copy
        // is wiped; the one in the metadata travels with the attachment.
        std::string keyText;
        try {
            keyText = crypto::toBase64(key.bytes());
            link::Json meta = link::Json::object();
            meta["mime"] = row->mime;
            meta["k"] = keyText;
            if (row->waveform) meta["w"] = crypto::toBase64(*row->waveform);
            walking.attachments.push_back(link::ShareAttachment{row->id, std::move(meta), std::move(data)});
        } catch (...) {
            crypto::wipe(keyText);
            key.destroy();
            throw;
        }
        crypto::wipe(keyText);
        key.destroy();
    }
    for (const crypto::ChildRef& ref : node.payload->children) {
        if (ref.archivedAt) continue;
        std::optional<OpenNode> child;
        try {
            child = walking.repository.reads().openChild(ref, walking.session);
        } catch (const std::exception&) {
            continue;  // a child that does not open is not carried
        }
        if (!child || child->payload->archivedAt) continue;
        // This call stands outside the try above, so a media failure deeper down is not taken for
        // a child that does not open.
        walk(walking, *child, depth + 1);
    }
}

}  // namespace ostrel
