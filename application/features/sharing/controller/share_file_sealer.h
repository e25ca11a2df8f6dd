#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "crypto/primitives/bytes.h"
#include "crypto/vault/unlock_secret.h"
#include "link/share/share_file.h"

namespace ostrel {

class MediaRepository;
class SharingController;
class VaultRepository;
class VaultTree;
struct OpenNode;

namespace crypto {
class CryptoBackend;
struct VaultSession;
}  // namespace crypto

// Puts selected items with their media into a password-protected share file: the payload
// the sharing holder builds from the selection, and each media file reached from it (read
// here, on the controller's side: the share-file sheets only ever see the sharing flow),
// carried once however many fields or selected items lead to it, as it lies encrypted
// in the media folder, with its file key unwrapped into the meta.
class ShareFileSealer {
public:
    // Where the vault's nodes and media are read.
    struct Sources {
        std::shared_ptr<crypto::CryptoBackend> backend;
        // The open session, or null while the vault is locked.
        std::function<std::shared_ptr<const crypto::VaultSession>()> session;
        std::function<QCoro::Task<std::shared_ptr<VaultRepository>>()> repository;
        std::function<QCoro::Task<std::shared_ptr<MediaRepository>>()> media;
        // The vault tree whose cache holds the nodes the vault screen opened.
        std::function<std::shared_ptr<VaultTree>()> tree;
    };

    ShareFileSealer(std::shared_ptr<SharingController> controller, Sources sources);

    // The file's bytes; nothing when none of the items could be read. A media file that
    // is missing, or whose key does not unwrap, fails the whole file.
    QCoro::Task<std::optional<Bytes>> seal(std::vector<std::string> nodeIds, crypto::PasswordSecret password);
    // The media of the items: archived items and archived children left out, each media
    // row once, in the order the items and their fields lead to them.
    QCoro::Task<std::vector<link::ShareAttachment>> gatherAttachments(std::vector<std::string> nodeIds);

private:
    struct Walk;
    static void walk(Walk& walk, const OpenNode& node, std::size_t depth);

    std::shared_ptr<SharingController> m_controller;
    Sources m_sources;
};

}  // namespace ostrel
