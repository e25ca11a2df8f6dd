#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/media/media_attachment.h"
#include "application/features/media/media_attacher_source.h"
#include "crypto/primitives/bytes.h"
#include "domain/keys/media_kind.h"
#endif

class QVBoxLayout;

namespace ostrel {

class MediaAttacher;
struct MediaAttachResult;

// The control of a media field in the editor of a stored secret: it shows the field's
// attachment (for review with Delete, Replace and Done, or folded into a preview once
// confirmed), imports, captures or records a new one through the media attacher, opens the
// viewer, and tells its owner whether the field is settled.
class MediaField : public QWidget {
    Q_OBJECT

public:
    enum class View { busy, collapsed, review, chooser, console };

    // The attacher, once the program has it.
    using AttacherSource = MediaAttacherSource;
    // The recording console of an empty audio field; it hands back the recording and its
    // stored waveform, and tells once the handed recording is stored (true) or not.
    using RecordedHandler = std::function<QCoro::Task<bool>(Bytes recording, Bytes waveform)>;
    using ConsoleFactory = std::function<QWidget*(RecordedHandler onRecorded, QWidget* parent)>;

    // Stores the secret of a field made before it was (a new secret in the editor) and
    // answers its id; none when it could not be stored (the owner says why).
    using OwnerStore = std::function<QCoro::Task<std::optional<std::string>>()>;

    struct Parts {
        AttacherSource attacher;
        // None where nothing records: the field says so in its place.
        ConsoleFactory console;
        // For a field without a node id: asked before the first attachment is stored.
        OwnerStore storeOwner;
    };

    static constexpr const char* kImportFailed = "Could not import that file.";
    static constexpr const char* kRemovedOriginal = "Saved here and removed from your gallery.";
    static constexpr const char* kKeptOriginal = "Saved here. The original is still in your gallery.";
    static constexpr const char* kNothingCaptured = "Nothing was captured.";
    static constexpr const char* kRecordingNotSaved = "Could not save the recording.";

    // `nodeId` is empty while the secret is not stored yet.
    MediaField(Parts parts, std::string nodeId, std::string fieldId, domain::MediaKind kind,
               std::function<void(bool confirmed)> onConfirmed, QWidget* parent = nullptr);
    ~MediaField() override;

    // What shows, by precedence: busy, then an attachment (confirmed or not), then the
    // chooser or, for audio, the console.
    static View viewFor(bool busy, bool hasAttachment, bool confirmed, domain::MediaKind kind);
    // Whether a stored attachment belongs in a field of this kind (a PDF is a file).
    static bool fits(const MediaAttachment& media, domain::MediaKind kind);
    // "Image", "Video", "Audio", "File".
    static QString kindWord(domain::MediaKind kind);

    View view() const;
    const std::optional<MediaAttachment>& attachment() const { return m_attachment; }
    bool confirmed() const { return m_confirmed; }
    bool hasPreview() const { return m_preview != nullptr; }
    bool canCapture() const { return m_canCapture; }

private:
    QCoro::Task<void> load();
    // Whether the field has a stored secret to attach to, storing it first when needed.
    QCoro::Task<bool> ensureOwner();
    QCoro::Task<void> resolveCanCapture();
    using Step = std::function<QCoro::Task<std::optional<MediaAttachResult>>(MediaAttacher&)>;
    // Runs one attach step with the field busy; busy ends however the step ends. None when
    // the field went away or the step threw (its message then shows).
    QCoro::Task<std::optional<std::optional<MediaAttachResult>>> runBusy(Step step);
    QCoro::Task<void> importFile();
    QCoro::Task<void> captureMedia();
    static QCoro::Task<bool> recordInto(QPointer<MediaField> field, Bytes recording, Bytes waveform);
    QCoro::Task<bool> onRecorded(Bytes recording, Bytes waveform);
    QCoro::Task<void> replace();
    QCoro::Task<void> deleteAttachment();
    QCoro::Task<void> open();
    QCoro::Task<std::shared_ptr<MediaAttacher>> attacher();
    QCoro::Task<void> adopt(MediaAttachment media);
    QCoro::Task<bool> confirmRemoval(const QString& verb, const QString& message, const QString& action);
    QCoro::Task<void> removeShown();
    void setConfirmed(bool value);
    void setBusy(bool value);
    void rebuild();
    QWidget* buildChooser();
    QWidget* buildReview();
    QWidget* buildCollapsed();
    QWidget* buildConsole();

    Parts m_parts;
    std::shared_ptr<MediaAttacher> m_attacher;
    std::string m_nodeId;
    std::string m_fieldId;
    domain::MediaKind m_kind;
    std::function<void(bool)> m_onConfirmed;
    std::optional<MediaAttachment> m_attachment;
    // Shared with the preview widgets, never copied on the event loop.
    std::shared_ptr<const Bytes> m_preview;
    bool m_busy = false;
    bool m_confirmed = false;
    bool m_canCapture = false;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_shown;
    View m_shownView = View::busy;
};

// Asked once before an attachment is deleted ("Remove this image?"); only "Remove"
// answers yes.
QCoro::Task<bool> askRemoveAttachment(QWidget* anchor, domain::MediaKind kind);

// "<n> KB" / "<n.n> MB" of an attachment's stored size, for the field's line.
QString mediaFieldSizeLine(domain::MediaKind kind, std::int64_t byteLength);

}  // namespace ostrel
