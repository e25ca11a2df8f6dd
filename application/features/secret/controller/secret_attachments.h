#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include <optional>
#include <set>
#include <string>

#include "crypto/primitives/bytes.h"

namespace ostrel {

// What the secret screens need of a secret's attachments: the one attached to a field, its
// bytes for a preview, and its removal. The media attacher answers these once it is wired
// in; until then `NoAttachments` stands in and media fields show a plain attachment row.
class SecretAttachments {
public:
    struct Attachment {
        std::string mediaId;
        std::string mediaType;
        std::int64_t byteLength = 0;
        // Where it was found, so that a later read or removal can look it up again.
        std::string secretId;
        std::string fieldId;
    };

    virtual ~SecretAttachments() = default;
    virtual QCoro::Task<std::optional<Attachment>> forField(std::string secretId, std::string fieldId) = 0;
    virtual QCoro::Task<std::optional<Bytes>> read(Attachment attachment) = 0;
    // The row and its file go at once.
    virtual QCoro::Task<void> remove(Attachment attachment) = 0;
    // Removes every attachment of the secret whose field id is not kept.
    virtual QCoro::Task<void> pruneOrphans(std::string secretId, std::set<std::string> keptFieldIds) = 0;
};

class NoAttachments final : public SecretAttachments {
public:
    QCoro::Task<std::optional<Attachment>> forField(std::string, std::string) override { co_return std::nullopt; }
    QCoro::Task<std::optional<Bytes>> read(Attachment) override { co_return std::nullopt; }
    QCoro::Task<void> remove(Attachment) override { co_return; }
    QCoro::Task<void> pruneOrphans(std::string, std::set<std::string>) override { co_return; }
};

}  // namespace ostrel
