/*
 * Prunes a received share tree to the user's selection, compares secrets and writes the result
 * into the vault. importInto walks the nodes depth first: it finds or creates each folder and
 * hands secrets to importSecret, which skips an equal one or creates a new one and then has
 * reattach store its media. The parent is read again before each lookup, so a node sees what its
 * earlier siblings wrote. The importer holds references to the repository and the session and
 * pointers into the attachments, so all three have to outlive it.
 */
#include "application/features/sharing/controller/share_import.h"

#include <algorithm>

#include "application/data/media/media_not_included.h"
#include "application/data/media/media_repository.h"
#include "application/data/repositories/vault_repository.h"
#include "crypto/common/base64.h"
#include "crypto/common/zeroing_allocator.h"

namespace ostrel {

namespace {

constexpr const char* kDefaultMime = "application/octet-stream";

// Holds the values: every text is zeroed before its memory goes back to the heap.
crypto::SecureString signatureOf(const std::vector<domain::SecretField>& fields) {
    // The vector zeroes its buffer too, because a short string may keep its characters inside the
    // string object and so within that buffer.
    std::vector<crypto::SecureString, crypto::ZeroingAllocator<crypto::SecureString>> entries;
    for (const domain::SecretField& field : fields) {
        if (field.deleted()) continue;
        crypto::SecureString entry(field.keyType().id);
        // The zero byte marks where the kind ends: without it, kind "ab" with value "c" and kind
        // "a" with value "bc" would give the same entry.
        entry += '\0';
        entry += field.value();
        entries.push_back(std::move(entry));
    }
    // Sorting makes the result independent of the field order. Duplicates stay, so two equal
    // fields do not match a single one.
    std::sort(entries.begin(), entries.end());
    crypto::SecureString out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out += '\x01';
        out += entries[i];
    }
    return out;
}

std::vector<domain::SecretField> fieldsOf(const link::ShareNode& node) {
    std::vector<domain::SecretField> fields;
    fields.reserve(node.fields.size());
    for (const link::Json& json : node.fields) fields.push_back(domain::SecretField::fromJson(json));
    return fields;
}

// Gives nothing when the meta is not an object, the key is absent or its value is not a string, so
// odd meta does not throw here.
std::optional<std::string> textAt(const link::Json& meta, const char* key) {
    if (!meta.is_object()) return std::nullopt;
    const auto it = meta.find(key);
    if (it == meta.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The selection has to point into this same tree, not into a copy. A folder with children x and y
// of which only x is selected comes back with x alone; a selected folder with neither child
// selected comes back empty.
std::optional<link::ShareNode> pruneShareNode(const link::ShareNode& node,
                                              const std::set<const link::ShareNode*>& selected) {
    if (!node.isFolder()) {
        if (!selected.contains(&node)) return std::nullopt;
        return node;
    }
    std::vector<link::ShareNode> kept;
    for (const link::ShareNode& child : node.children) {
        if (std::optional<link::ShareNode> pruned = pruneShareNode(child, selected)) kept.push_back(std::move(*pruned));
    }
    if (kept.empty() && !selected.contains(&node)) return std::nullopt;
    link::ShareNode copy{node.name, node.type, node.icon, node.description, node.fields, {}};
    copy.children = std::move(kept);
    return copy;
}

bool sameSecret(const OpenNode& existing, const link::ShareNode& incoming) {
    if (existing.payload->description.value_or("") != incoming.description.value_or("")) return false;
    return signatureOf(existing.fields()) == signatureOf(fieldsOf(incoming));
}

ShareImporter::ShareImporter(VaultRepository& repository, const crypto::VaultSession& session,
                             std::shared_ptr<MediaRepository> media,
                             const std::vector<link::ShareAttachment>& attachments)
    : m_repository(repository), m_session(session), m_media(std::move(media)) {
    // Of two attachments with the same id, the later one wins.
    for (const link::ShareAttachment& attachment : attachments) m_attachments[attachment.id] = &attachment;
}

// reattach relies on this check: it looks up the attachment and reads its key without testing
// either again.
bool ShareImporter::carries(const std::string& mediaId) const {
    const auto it = m_attachments.find(mediaId);
    return m_media && it != m_attachments.end() && textAt(it->second->meta, "k").has_value();
}

// Falls back on a copy of the folder as given when the repository opens nothing for it.
OpenNode ShareImporter::fresh(const OpenNode& folder) {
    if (auto stored =
            m_repository.reads().openChild(crypto::ChildRef{folder.id, "", crypto::NodeType::folder}, m_session)) {
        return std::move(*stored);
    }
    return folder.clone();
}

// Both arguments are held by reference across the waits, so the caller has to keep them alive
// until the task is done.
QCoro::Task<void> ShareImporter::importInto(const link::ShareNode& node, const OpenNode& parent) {
    if (!node.isFolder()) {
        auto importing = importSecret(node, parent);
        co_await std::move(importing);
        co_return;
    }
    const OpenNode current = fresh(parent);
    std::optional<OpenNode> folder =
        m_repository.treeWriter().liveChildByName(node.name, current, m_session, crypto::NodeType::folder);
    if (!folder) {
        // Only a new folder takes the incoming description and icon; a live one of that name keeps
        // its own.
        VaultRepository::CreateOptions options;
        options.description = node.description;
        options.icon = node.icon;
        folder =
            m_repository.treeWriter().createChild(node.name, current, m_session, crypto::NodeType::folder, options);
        ++m_created;
    }
    for (const link::ShareNode& child : node.children) {
        auto importing = importInto(child, *folder);
        co_await std::move(importing);
    }
}

QCoro::Task<void> ShareImporter::importSecret(const link::ShareNode& node, const OpenNode& parent) {
    const OpenNode current = fresh(parent);
    const std::optional<OpenNode> existing =
        m_repository.treeWriter().liveChildByName(node.name, current, m_session, crypto::NodeType::secret);
    // A secret of the same name with another value, say 1 here and 2 incoming, falls through, and
    // a new one is created while the old one stays.
    if (existing && sameSecret(*existing, node)) {
        ++m_skipped;
        co_return;
    }

    VaultRepository::CreateOptions options;
    options.description = node.description;
    options.fields = fieldsOf(node);
    // A media id of the sender's vault names nothing here: a field whose file did not come
    // along says so, rather than wait for a sync that will never bring it.
    for (domain::SecretField& field : options.fields) {
        if (!field.mediaId() || carries(*field.mediaId())) continue;
        field = domain::SecretField(field.id(), field.keyType(), field.value(), field.label(), kMediaNotIncluded,
                                    field.updatedAt(), field.deleted());
    }
    // Created before its media is stored, because attaching a file needs the new secret's id and
    // key.
    const OpenNode secret =
        m_repository.treeWriter().createChild(node.name, current, m_session, crypto::NodeType::secret, options);
    ++m_created;

    bool changed = false;
    auto reattaching = reattach(secret.fields(), secret, changed);
    std::vector<domain::SecretField> fields = co_await std::move(reattaching);
    // A second write, needed only when reattach has put new media ids in place of the sender's.
    if (changed) m_repository.treeWriter().updateNode(fields, secret);
}

QCoro::Task<std::vector<domain::SecretField>> ShareImporter::reattach(std::vector<domain::SecretField> fields,
                                                                      const OpenNode& secret, bool& changed) {
    if (!m_media) co_return fields;
    for (domain::SecretField& field : fields) {
        if (!field.mediaId() || !carries(*field.mediaId())) continue;
        const link::ShareAttachment& carried = *m_attachments.at(*field.mediaId());
        const std::optional<std::string> keyText = textAt(carried.meta, "k");
        crypto::SecureBytes fileKey = crypto::SecureBytes::take(crypto::fromBase64(*keyText));
        std::optional<Bytes> waveform;
        if (const auto wave = textAt(carried.meta, "w")) waveform = crypto::fromBase64(*wave);
        const std::string mime = textAt(carried.meta, "mime").value_or(kDefaultMime);
        auto attaching = m_media->attachFromBundle(carried.bytes, carried.id, fileKey, secret.id, field.id(), mime,
                                                   secret.key, std::move(waveform));
        const MediaAttachment stored = co_await std::move(attaching);
        // The stored file has an id of its own, which the field has to name from now on. Two
        // fields that share one attachment each store it and get their own id.
        field = field.copyWith({.mediaId = stored.id});
        changed = true;
    }
    co_return fields;
}

}  // namespace ostrel
