#pragma once

#include <functional>
#include <memory>

#include "application/features/secret/controller/secret_attachments.h"

namespace ostrel {

class MediaAttacher;

// The secret screens' view of attachments, answered by the program's media attacher: a
// field's attachment as the attacher finds it, its bytes while the secret is open, and
// removals. The attacher is fetched on each call, as it is built once the media store
// opens; until it exists every answer is "none".
class AttacherAttachments final : public SecretAttachments {
public:
    using AttacherSource = std::function<QCoro::Task<std::shared_ptr<MediaAttacher>>()>;

    explicit AttacherAttachments(AttacherSource attacher);

    QCoro::Task<std::optional<Attachment>> forField(std::string secretId, std::string fieldId) override;
    QCoro::Task<std::optional<Bytes>> read(Attachment attachment) override;
    QCoro::Task<void> remove(Attachment attachment) override;
    QCoro::Task<void> pruneOrphans(std::string secretId, std::set<std::string> keptFieldIds) override;

private:
    AttacherSource m_attacher;
};

}  // namespace ostrel
