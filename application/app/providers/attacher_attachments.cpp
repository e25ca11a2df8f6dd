/*
 * Answers attachment calls through a MediaAttacher that each method first waits for; a null
 * attacher ends the call with nothing found or changed. forField() gives out handles made of the
 * media, secret and field ids. read() and remove() pass such a handle to resolve(), which turns it
 * back into the attachment stored at that moment.
 */
#include "application/app/providers/attacher_attachments.h"

#include "application/features/media/media_attacher.h"

namespace ostrel {

namespace {

// The stored attachment a screen's handle names: looked up afresh, so that a handle of a
// replaced or removed attachment reads and removes nothing.
std::optional<MediaAttachment> resolve(MediaAttacher& attacher, const SecretAttachments::Attachment& handle) {
    std::optional<MediaAttachment> media = attacher.forField(handle.secretId, handle.fieldId);
    // Example: a handle made when the field held m1 resolves to nothing once the field holds m2,
    // so an old handle cannot remove the replacement.
    if (!media || media->id != handle.mediaId) return std::nullopt;
    return media;
}

}  // namespace

AttacherAttachments::AttacherAttachments(AttacherSource attacher) : m_attacher(std::move(attacher)) {}

// The ids are taken by value because they are used after the wait, when a caller's own strings
// could be gone.
QCoro::Task<std::optional<SecretAttachments::Attachment>> AttacherAttachments::forField(std::string secretId,
                                                                                        std::string fieldId) {
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = m_attacher();
    const std::shared_ptr<MediaAttacher> attacher = co_await std::move(getting);
    if (!attacher) co_return std::nullopt;
    const std::optional<MediaAttachment> media = attacher->forField(secretId, fieldId);
    if (!media) co_return std::nullopt;
    co_return Attachment{media->id, media->mime, media->byteLength, secretId, fieldId};
}

QCoro::Task<std::optional<Bytes>> AttacherAttachments::read(Attachment attachment) {
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = m_attacher();
    const std::shared_ptr<MediaAttacher> attacher = co_await std::move(getting);
    if (!attacher) co_return std::nullopt;
    // Resolved after the wait, so a replacement made in the meantime is noticed.
    const std::optional<MediaAttachment> media = resolve(*attacher, attachment);
    if (!media) co_return std::nullopt;
    QCoro::Task<std::optional<Bytes>> reading = attacher->read(*media);
    co_return co_await std::move(reading);
}

QCoro::Task<void> AttacherAttachments::remove(Attachment attachment) {
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = m_attacher();
    const std::shared_ptr<MediaAttacher> attacher = co_await std::move(getting);
    if (!attacher) co_return;
    if (const std::optional<MediaAttachment> media = resolve(*attacher, attachment)) attacher->remove(*media);
}

QCoro::Task<void> AttacherAttachments::pruneOrphans(std::string secretId, std::set<std::string> keptFieldIds) {
    QCoro::Task<std::shared_ptr<MediaAttacher>> getting = m_attacher();
    const std::shared_ptr<MediaAttacher> attacher = co_await std::move(getting);
    // A prune asked for before the attacher exists is dropped, not queued.
    if (attacher) attacher->pruneOrphans(secretId, keptFieldIds);
}

}  // namespace ostrel
