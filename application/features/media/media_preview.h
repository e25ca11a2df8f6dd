#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>

#include "application/data/media/media_attachment.h"
#include "crypto/primitives/bytes.h"

namespace ostrel {

// The picture smoothed as by a Gaussian of `sigma` pixels (three box passes each way), so
// that a hidden preview gives away no detail. Safe on any thread.
QImage blurredImage(const QImage& image, double sigma);

// A 3:2 preview of an attachment with rounded corners, at most kMaxWidth wide so that it
// never crowds out what stands around it: the picture covering the box, the top of the
// PDF's first page, or `icon` large on a plain ground; a click runs `onTap`. Hidden, it
// shows only a blurred copy of the picture (made on a worker; a plain ground until then)
// under a struck-eye icon, never the picture itself. Its object name is the attachment's
// hero tag, which the viewer's content shares.
class MediaPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr double kBlurSigma = 24;
    static constexpr int kMaxWidth = 360;

    // `bytes` are shared, never copied; none shows the icon.
    MediaPreview(const MediaAttachment& media, std::shared_ptr<const Bytes> bytes, char32_t icon, int iconSize,
                 std::function<void()> onTap, QWidget* parent = nullptr);

    void setHiddenContent(bool hidden);
    bool hiddenContent() const { return m_hidden; }
    const QImage& picture() const { return m_picture; }
    const QImage& blurred() const { return m_blurred; }
    // What the preview shows now, as drawn, for the flight into the viewer.
    QPixmap snapshot();

    // The "Change" button of the media field, kept at the top right corner on a disc of
    // the theme's surface, so that it reads over a dark picture and a white page alike.
    void setCorner(QWidget* corner);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::min(width, kMaxWidth) * 2 / 3; }
    QSize sizeHint() const override { return {kMaxWidth, kMaxWidth * 2 / 3}; }

signals:
    // The picture, or its blurred copy while hidden, is ready to draw.
    void pictureReady();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCorner();
    void blurWhenHidden(const QImage& source);
    void showPage();

    char32_t m_icon;
    int m_iconSize;
    std::function<void()> m_onTap;
    bool m_hidden = false;
    QImage m_picture;
    QImage m_blurred;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_corner;
};

}  // namespace ostrel
