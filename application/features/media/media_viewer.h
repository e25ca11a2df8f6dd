#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "application/data/media/media_attachment.h"
#include "crypto/primitives/bytes.h"
#endif

class QLabel;
class QVBoxLayout;

namespace ostrel {

class MediaAttacher;
class MediaPlayerView;

// An attachment full screen: a picture to zoom and pan, a video or voice note in the
// player (over a loopback stream, never as bytes on disk), a PDF or text file in the
// document view, a card for anything else. Its bar names the kind and size and offers
// "Export a copy" and "Delete". Pushed on the page navigator; Delete pops it with
// `kDeleteResult` and deletes nothing itself: the caller asks and acts.
class MediaViewer : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kDeleteResult = "delete";

    // The bytes are shared with whoever read them, never copied.
    MediaViewer(std::shared_ptr<MediaAttacher> attacher, MediaAttachment media, std::shared_ptr<const Bytes> bytes,
                QWidget* parent = nullptr);
    MediaViewer(std::shared_ptr<MediaAttacher> attacher, MediaAttachment media, Bytes bytes,
                QWidget* parent = nullptr);
    ~MediaViewer() override;

    const std::optional<std::string>& streamUrl() const { return m_url; }
    MediaPlayerView* player() const;
    QWidget* content() const { return m_content; }

signals:
    void streamReady();
    // A picture's decoded image is ready to draw.
    void pictureReady();

private:
    QCoro::Task<void> openStream();
    void closeWith(std::optional<std::string> result);

    std::shared_ptr<MediaAttacher> m_attacher;
    MediaAttachment m_media;
    std::shared_ptr<const Bytes> m_bytes;
    std::optional<std::string> m_url;
    QVBoxLayout* m_body = nullptr;
    QWidget* m_content = nullptr;
    QPointer<MediaPlayerView> m_player;
};

// Pushes the viewer of `media` and its bytes (read through the attacher when none are
// given; nothing opens when none can be) on the page navigator around `anchor`; the
// content flies out of the tile under `anchor` that carries the attachment's hero tag (not
// for audio). Completes with the viewer's result: "delete" or none (none at once where
// there is no navigator). Deletes nothing itself.
QCoro::Task<std::optional<std::string>> showMediaViewer(QWidget* anchor, std::shared_ptr<MediaAttacher> attacher,
                                                        MediaAttachment media, std::shared_ptr<const Bytes> bytes);

}  // namespace ostrel
