#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>

#include "application/data/media/media_attachment.h"
#include "crypto/primitives/bytes.h"
#endif

namespace ostrel {

class MediaAttacher;

// The names an exported copy gets: the stored name (32 hex digits, no dot) with the
// extension of its MIME type, or a name of the kind when the stored one is blank.
class MediaExportNames {
public:
    static std::string exportName(const MediaAttachment& media);
    // ".png" and the like; "" for a type without one.
    static std::string extForMime(const std::string& mime);
    static std::string defaultBase(const MediaAttachment& media);
    // Every character but ASCII letters, digits, "_", ".", "-" and the space becomes "_".
    static std::string sanitize(const std::string& text);
};

// Gives the user a decrypted copy of one attachment. The desktop has no share sheet: a
// save dialog suggests the export name and the plaintext is written straight to the
// chosen file (readable by the owner alone when it is new), with no temporary copy.
class MediaExport {
public:
    static constexpr const char* kUnreadable = "Could not read that file to export.";
    static constexpr int kMessageMs = 4000;
    static constexpr const char* kDialogName = "mediaExportDialog";

    // Shows a short message in the screen's message area.
    using ShowMessage = std::function<void(const QString& text, int milliseconds)>;

    // Reads the attachment unless `bytes` are given. No bytes (the secret is not open) or
    // zero bytes: the message and nothing written. Returns the path written, or none when
    // the user cancelled or nothing could be read. Writing errors are passed on.
    static QCoro::Task<std::optional<std::string>> exportMedia(QWidget* parent, ShowMessage showMessage,
                                                               MediaAttacher& attacher, MediaAttachment media,
                                                               std::optional<Bytes> bytes = std::nullopt);
};

}  // namespace ostrel
