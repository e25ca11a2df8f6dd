#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "application/data/repositories/open_node.h"
#include "link/share/share_file.h"
#include "link/share/share_node.h"

namespace ostrel {

namespace crypto {
class VaultSession;
}
class MediaRepository;
class VaultRepository;

// The part of a received node the user chose: a secret when it is selected, a folder
// when it is selected or anything below it is kept (with only the kept children).
// Nodes are compared by identity with the selection.
std::optional<link::ShareNode> pruneShareNode(const link::ShareNode& node,
                                              const std::set<const link::ShareNode*>& selected);

// Whether an existing secret already holds what a received one carries: the same
// description (absent counts as empty) and the same (kind, value) pairs of its live
// fields, in any order. Labels, field ids, media and stamps do not count.
bool sameSecret(const OpenNode& existing, const link::ShareNode& incoming);

// Writes received share nodes into the vault: folders are merged with a live folder of
// the same name, secrets already present unchanged are skipped, nothing that exists is
// changed, and media carried with the nodes is stored anew under the new secret. Each
// write is awaited before the next, so a folder exists before its children are looked
// up in it. Failures pass to the caller; what was written before stays.
class ShareImporter {
public:
    ShareImporter(VaultRepository& repository, const crypto::VaultSession& session,
                  std::shared_ptr<MediaRepository> media, const std::vector<link::ShareAttachment>& attachments);

    QCoro::Task<void> importInto(const link::ShareNode& node, const OpenNode& parent);
    // Folders and secrets written so far.
    std::size_t created() const { return m_created; }
    // Secrets left out because the vault already holds them unchanged.
    std::size_t skipped() const { return m_skipped; }

private:
    QCoro::Task<void> importSecret(const link::ShareNode& node, const OpenNode& parent);
    QCoro::Task<std::vector<domain::SecretField>> reattach(std::vector<domain::SecretField> fields,
                                                           const OpenNode& secret, bool& changed);
    // Whether the attachment of that media id came along, with its key, to be stored anew.
    bool carries(const std::string& mediaId) const;
    // The folder as it is stored now (children added since it was opened included).
    OpenNode fresh(const OpenNode& folder);

    VaultRepository& m_repository;
    const crypto::VaultSession& m_session;
    std::shared_ptr<MediaRepository> m_media;
    std::map<std::string, const link::ShareAttachment*> m_attachments;
    std::size_t m_created = 0;
    std::size_t m_skipped = 0;
};

}  // namespace ostrel
