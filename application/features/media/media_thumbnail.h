#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "application/data/media/media_attachment.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

class PdfThumbnail;

// Decodes a picture on a worker and hands it, scaled to cover `box` (in pixels), to
// `done` on the loop while `owner` lives; a bytes that is not a picture gives a null image.
void decodePictureOffLoop(QObject* owner, std::shared_ptr<const Bytes> bytes, QSize box,
                          std::function<void(QImage)> done);

// The 72-pixel tile of an attachment: the picture, the PDF's first page or an icon of the
// kind, in a rounded box that runs `onTap` when clicked. Its object name is the
// attachment's hero tag, which the viewer's content shares.
class MediaThumbnail : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSize = 72;

    // `bytes` are none when the caller has not read them; they are shared, not copied.
    MediaThumbnail(MediaAttachment media, std::shared_ptr<const Bytes> bytes, std::function<void()> onTap,
                   QWidget* parent = nullptr);

    // The icon shown when there is no picture (zero while a picture or page shows).
    char32_t iconShown() const;
    const QImage& picture() const { return m_picture; }
    PdfThumbnail* pdf() const { return m_pdf; }
    QSize sizeHint() const override { return {kSize, kSize}; }

signals:
    void pictureReady();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MediaAttachment m_media;
    bool m_hasBytes = false;
    std::function<void()> m_onTap;
    QImage m_picture;
    PdfThumbnail* m_pdf = nullptr;
};

// The icon of an attachment's kind, by its type.
char32_t mediaKindIcon(const MediaAttachment& media);

}  // namespace ostrel
