#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "application/services/media_source.h"

namespace ostrel {

// The desktop's door to media: an open-file dialog per kind of field (images, videos,
// media, any file). There is no camera here, so nothing is ever captured; recording voice
// notes is the recorder's, and capturing audio is offered exactly when it can record.
class PlatformMediaSource final : public MediaSource {
public:
    // The recorder's permission test; absent or failing means no recording.
    using CanRecord = std::function<QCoro::Task<bool>()>;

    explicit PlatformMediaSource(CanRecord canRecord = {}, QWidget* dialogParent = nullptr);

    QCoro::Task<std::optional<CapturedMedia>> pick(domain::MediaKind kind) override;
    QCoro::Task<std::optional<CapturedMedia>> capture(domain::MediaKind kind) override;
    QCoro::Task<bool> canCapture(domain::MediaKind kind) override;
    QCoro::Task<bool> deleteOriginal(std::string path) override;

    // The MIME type of a picked file, by the kind of field and the path's extension (not
    // by the content): the field decides the table, so a PDF picked for an image field
    // is "image/jpeg".
    static std::string mimeFor(domain::MediaKind kind, const std::string& path);

    // The object name of the open dialog, for whoever drives it.
    static constexpr const char* kDialogName = "mediaPickDialog";

private:
    CanRecord m_canRecord;
    QPointer<QWidget> m_dialogParent;
};

}  // namespace ostrel
