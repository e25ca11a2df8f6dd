/*
 * Shows one attachment full screen and tells the caller how it was closed. showMediaViewer obtains
 * the bytes, pushes a MediaViewer on the navigator and waits for the result that closeWith
 * supplies from the bar's buttons. Pictures and documents are drawn from the shared bytes, while
 * video and audio start with a waiting label that openStream replaces with a player. The
 * coroutines can outlast the widgets they began with, so they hold QPointers and test them after
 * waiting.
 */
#include "application/features/media/media_viewer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "application/core/async/detach.h"
#include "application/features/media/document_view.h"
#include "application/features/media/hero_flight.h"
#include "application/features/media/media_attacher.h"
#include "application/features/media/media_export.h"
#include "application/features/media/media_glyphs.h"
#include "application/features/media/media_player_view.h"
#include "application/features/media/media_texts.h"
#include "application/features/media/media_thumbnail.h"
#include "application/router/page_navigator.h"
#include "application/shared/secret_ui.h"
#include "application/theme/ostrel_theme.h"

namespace ostrel {

namespace {

// A picture fitted inside the page, zoomed with the wheel (1× to 8×) and panned by dragging.
class ZoomableImage : public QWidget {
public:
    ZoomableImage(std::shared_ptr<const Bytes> bytes, std::function<void()> ready, QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("zoomableImage"));
        setMinimumSize(200, 200);
        // With this widget as owner, the result is dropped if the widget goes first. `ready` runs
        // after the image is stored, and also for bytes that are not a picture: the image is then
        // null and painting stops at the background.
        decodePictureOffLoop(this, std::move(bytes), QSize(2048, 2048), [this, ready = std::move(ready)](QImage image) {
            m_image = std::move(image);
            update();
            ready();
        });
    }
    double zoom() const { return m_zoom; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), OstrelTheme::current().colors.surfaceSunken);
        if (m_image.isNull()) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fit first, then zoom, then centre: a 2000×1000 image on an 800×600 page fits as 800×400,
        // and at zoom 2 is 1600×800 with its origin at (-400, -100) before the pan is added.
        const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio) * m_zoom;
        const QPointF origin = QPointF(width() - fitted.width(), height() - fitted.height()) / 2 + m_pan;
        painter.drawImage(QRectF(origin, fitted), m_image);
    }
    void wheelEvent(QWheelEvent* event) override {
        const double step = event->angleDelta().y() > 0 ? 1.25 : 0.8;
        // The two steps are reciprocal, so a notch in and a notch out cancel. Nine notches in from
        // 1 give about 7.45; the tenth would give 9.3 and is held at 8.
        m_zoom = std::clamp(m_zoom * step, 1.0, 8.0);
        // At the lower limit clamp returns exactly 1.0, so the comparison holds there and the
        // fitted picture is centred again.
        if (m_zoom == 1.0) m_pan = {};
        update();
    }
    void mousePressEvent(QMouseEvent* event) override { m_drag = event->position(); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_zoom <= 1.0) return;
        // m_drag follows the pointer, so each event adds the distance since the last one: pressed
        // at x 10 and moved to 14, then 20, the pan grows by 4, then 6.
        m_pan += event->position() - m_drag;
        m_drag = event->position();
        update();
    }

private:
    QImage m_image;
    double m_zoom = 1.0;
    // Offset from the centred position in widget pixels; it is added after zooming, so the picture
    // keeps pace with the pointer at any zoom.
    QPointF m_pan;
    QPointF m_drag;
};

}  // namespace

MediaViewer::MediaViewer(std::shared_ptr<MediaAttacher> attacher, MediaAttachment media, Bytes bytes, QWidget* parent)
    : MediaViewer(std::move(attacher), std::move(media), std::make_shared<const Bytes>(std::move(bytes)), parent) {}

// Null `bytes` become an empty buffer, so m_bytes can be dereferenced below without a test.
MediaViewer::MediaViewer(std::shared_ptr<MediaAttacher> attacher, MediaAttachment media,
                         std::shared_ptr<const Bytes> bytes, QWidget* parent)
    : QWidget(parent),
      m_attacher(std::move(attacher)),
      m_media(std::move(media)),
      m_bytes(bytes ? std::move(bytes) : std::make_shared<const Bytes>()) {
    setObjectName(QStringLiteral("mediaViewer"));
    setAutoFillBackground(true);
    const OstrelTypography& type = OstrelTheme::current().text;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(8, 8, 8, 8);
    QToolButton* back = iconButton(glyph::kClose, QStringLiteral("Back"), Tone::Text, this);
    QLabel* title = textLabel(QString::fromStdString(mediaViewerTitle(m_media)), type.titleLarge, this);
    title->setObjectName(QStringLiteral("viewerTitle"));
    QToolButton* share = iconButton(mediaglyph::kShare, QStringLiteral("Export a copy"), Tone::Text, this);
    QToolButton* remove = iconButton(mediaglyph::kDelete, QStringLiteral("Delete"), Tone::Text, this);
    bar->addWidget(back);
    bar->addWidget(title, 1);
    bar->addWidget(share);
    bar->addWidget(remove);
    outer->addLayout(bar);
    m_body = new QVBoxLayout();
    outer->addLayout(m_body, 1);

    connect(back, &QToolButton::clicked, this, [this] { closeWith(std::nullopt); });
    connect(remove, &QToolButton::clicked, this, [this] { closeWith(std::string(kDeleteResult)); });
    connect(share, &QToolButton::clicked, this, [this] {
        QPointer<MediaViewer> self(this);
        // An export may still be reporting after the viewer has closed, so the message goes
        // through a QPointer and is then dropped.
        auto message = [self](const QString& text, int ms) {
            if (self) showSnack(self, text, ms);
        };
        detach(this, MediaExport::exportMedia(this, message, *m_attacher, m_media, *m_bytes));
    });

    // Sets m_content in every branch, since the layout below and showMediaViewer's flight use it
    // at once. The video and audio branch ignores m_bytes: its player gets a URL from the
    // attacher.
    if (m_media.isImage()) {
        m_content = new ZoomableImage(m_bytes, [this] { emit pictureReady(); }, this);
    } else if (m_media.isVideo() || m_media.isAudio()) {
        auto* waiting = new QLabel(QStringLiteral("Loading\u2026"), this);
        waiting->setObjectName(QStringLiteral("streamWaiting"));
        waiting->setAlignment(Qt::AlignCenter);
        m_content = waiting;
        // The stream is asked for once the page has been drawn.
        QTimer::singleShot(0, this, [this] { detach(this, openStream()); });
    } else {
        m_content = new DocumentView(m_media, *m_bytes, this);
    }
    m_body->addWidget(m_content);
    // The picture flies from its tile under the same tag (audio has no picture).
    if (!m_media.isAudio()) m_content->setProperty("heroTag", QString::fromStdString(mediaHeroTag(m_media)));
}

MediaPlayerView* MediaViewer::player() const { return m_player; }

// Revokes the URL that openStream stored. One that arrives after this has run is revoked by
// openStream itself.
MediaViewer::~MediaViewer() {
    if (m_url && m_attacher) m_attacher->stopStreaming(*m_url);
}

QCoro::Task<void> MediaViewer::openStream() {
    QPointer<MediaViewer> self(this);
    // A copy held by the coroutine: m_attacher goes with the viewer, yet the attacher is still
    // needed to revoke a late URL.
    std::shared_ptr<MediaAttacher> attacher = m_attacher;
    // Given the viewer, the attacher revokes a URL that comes back after it has gone.
    QCoro::Task<std::optional<std::string>> asking = attacher->streamUrl(m_media, this);
    std::optional<std::string> url = co_await std::move(asking);
    // The viewer may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self) {
        if (url) attacher->stopStreaming(*url);
        co_return;
    }
    if (!url) co_return;  // the secret is not open: the waiting stays
    m_url = url;
    // deleteLater acts on a later turn of the event loop; without hiding it first, the label would
    // share the page with the player until then.
    m_content->hide();
    m_content->deleteLater();
    m_player = new MediaPlayerView(QString::fromStdString(*url), m_media.isAudio(), this);
    m_content = m_player;
    m_body->addWidget(m_content);
    // Emitted last, so that a listener already finds the URL, the player and the new content in
    // place.
    emit streamReady();
}

QCoro::Task<std::optional<std::string>> showMediaViewer(QWidget* anchor, std::shared_ptr<MediaAttacher> attacher,
                                                        MediaAttachment media, std::shared_ptr<const Bytes> bytes) {
    // Reading can take several turns of the event loop, during which the anchor may be destroyed;
    // it is used again only through this pointer.
    QPointer<QWidget> from(anchor);
    if (!bytes && attacher) {
        QCoro::Task<std::optional<Bytes>> reading = attacher->read(media);
        std::optional<Bytes> read = co_await std::move(reading);
        if (read) bytes = std::make_shared<const Bytes>(std::move(*read));
    }
    PageNavigator* navigator = from ? PageNavigator::of(from) : nullptr;
    if (!navigator || !bytes) co_return std::nullopt;
    const HeroFlight::Origin origin =
        media.isAudio() ? HeroFlight::Origin{}
                        : HeroFlight::originOf(from->findChild<QWidget*>(QString::fromStdString(mediaHeroTag(media))));
    auto* viewer = new MediaViewer(std::move(attacher), media, std::move(bytes));
    // A QCoro task starts running when it is called, so the push is under way before the flight is
    // launched towards the viewer's content. The result is awaited last because it comes when the
    // viewer closes.
    QCoro::Task<std::optional<std::string>> shown = navigator->push<std::string>(viewer);
    HeroFlight::launch(origin, viewer->content());
    co_return co_await std::move(shown);
}

// Acts only while the viewer is the top page, so a second click after it has been popped, or one
// made while another page lies over it, does not pop the wrong page.
void MediaViewer::closeWith(std::optional<std::string> result) {
    PageNavigator* navigator = PageNavigator::of(this);
    if (!navigator || navigator->top() != this) return;
    if (result) navigator->pop(*result);
    else navigator->pop();
}

}  // namespace ostrel
