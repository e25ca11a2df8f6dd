#pragma once

#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

#include "crypto/primitives/bytes.h"
#include "domain/keys/media_kind.h"

namespace ostrel {

// The outcome of a pick or a capture.
struct CapturedMedia {
    Bytes bytes;
    std::string mime;
    // The picked file; absent for captured media and recordings, which leave no file of
    // the user's to offer for removal.
    std::optional<std::string> originalPath;
};

// Picks and records media on this platform.
class MediaSource {
public:
    virtual ~MediaSource() = default;
    // None when the user cancels.
    virtual QCoro::Task<std::optional<CapturedMedia>> pick(domain::MediaKind kind) = 0;
    // None when nothing was captured.
    virtual QCoro::Task<std::optional<CapturedMedia>> capture(domain::MediaKind kind) = 0;
    virtual QCoro::Task<bool> canCapture(domain::MediaKind kind) = 0;
    // True when a file existed at the path and was deleted; never throws for file-system reasons.
    virtual QCoro::Task<bool> deleteOriginal(std::string path) = 0;
};

}  // namespace ostrel
