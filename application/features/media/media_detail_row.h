#pragma once

#include <QPointer>
#include <QString>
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

class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace ostrel {

class AudioPlayerBar;
class MediaAttacher;
class MediaPreview;

// A media field as a secret's details show it: its label and, once its attachment is
// found, "Export a copy", a Show/Hide button while values are masked, and below them the
// voice note's player or a 3:2 preview that opens the viewer. The viewer's Delete asks
// once; on yes the attachment goes and the owner is told, so that the field stops
// naming it.
class MediaDetailRow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kLoading = "Loading\u2026";
    static constexpr const char* kNoFile = "No file \u2014 edit to attach";
    static constexpr const char* kNotSynced = " (Not synced yet)";
    static constexpr const char* kNotIncluded = " (Not included)";
    static constexpr const char* kAudioHidden = "Audio hidden";

    struct Inputs {
        MediaAttacherSource attacher;
        std::string nodeId;
        std::string fieldId;
        domain::MediaKind kind = domain::MediaKind::file;
        // The field's label, and its key type's label for a file not synced yet.
        QString label;
        QString typeLabel;
        bool hasMediaId = false;
        // The field's file did not come with the item (it was shared without media):
        // nothing is on its way.
        bool notIncluded = false;
        bool masked = false;
        bool revealed = true;
        std::function<void(bool revealed)> onRevealed;
        // The attachment was deleted from the viewer.
        std::function<void()> onRemoved;
    };

    explicit MediaDetailRow(Inputs inputs, QWidget* parent = nullptr);
    ~MediaDetailRow() override;

    // Looks the attachment up again (one that arrived by sync shows up).
    void reload();

    bool loaded() const { return m_loaded; }
    // Looked up, and the field names an attachment this device does not hold yet.
    bool awaitsSync() const { return m_loaded && m_inputs.hasMediaId && !m_inputs.notIncluded && !m_attachment; }
    const std::optional<MediaAttachment>& attachment() const { return m_attachment; }
    bool revealed() const { return m_inputs.revealed; }
    QString statusText() const;
    MediaPreview* preview() const;
    AudioPlayerBar* player() const;
    // Opens the viewer, as a click on the preview does.
    QCoro::Task<void> open();

signals:
    // The attachment was looked up (and a picture's or PDF's bytes read).
    void settled();

private:
    QCoro::Task<void> load();
    QCoro::Task<std::shared_ptr<MediaAttacher>> attacher();
    QCoro::Task<void> exportCopy();
    void toggleReveal();
    void rebuild();

    Inputs m_inputs;
    std::shared_ptr<MediaAttacher> m_attacher;
    std::optional<MediaAttachment> m_attachment;
    // Shared with the preview, never copied on the event loop.
    std::shared_ptr<const Bytes> m_bytes;
    bool m_loaded = false;
    int m_generation = 0;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_body;
    QPointer<QLabel> m_status;
    QPointer<QToolButton> m_toggle;
    QPointer<MediaPreview> m_preview;
    QPointer<AudioPlayerBar> m_player;
};

}  // namespace ostrel
