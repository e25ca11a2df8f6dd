/*
 * Paints a background behind a child widget, either as a fill drawn directly in paintEvent or as a
 * picture cached in m_frame. Changes of source, theme or desktop appearance go through invalidate,
 * which marks the picture stale so that the next paint renders it again. For the mesh,
 * updateAnimation switches the frame timer and the clock together, and meshTime turns the clock
 * into t. Photo decoding and the first mesh frame go to a worker pool, while the widget's own
 * state is touched only on the event loop.
 */
#include "application/shared/ostrel_backdrop.h"

#include "application/core/async/worker_pool.h"
#include "application/shared/mesh_background.h"
#include "application/theme/desktop_appearance.h"
#include "application/theme/motion_hold.h"
#include "application/theme/ostrel_theme.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>

namespace ostrel {

namespace {

bool darkTheme() { return OstrelTheme::current().dark; }

// Decoding a large photo takes a while: done off the event loop, and the last one is kept
// so that every screen's backdrop does not decode it again.
struct PhotoCache {
    QString path;
    // Part of the key, so a picture replaced under the same path is decoded again.
    QDateTime modified;
    QImage image;
};

// Used only from the event loop, in loadPhoto and its finished handler, so it needs no lock; the
// workers never touch it.
PhotoCache& photoCache() {
    static PhotoCache cache;
    return cache;
}

QImage decodePhoto(const QString& path) {
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo taken sideways is shown upright. A
    // failed read returns a null image, which the finished handler drops.
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

OstrelBackdrop::OstrelBackdrop(QWidget* child, QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the area before a paint, so every branch of paintEvent has to cover all
    // of the region it is given.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A child, so that whoever walks the window's objects finds the frame clock too.
    m_tick.setParent(this);
    m_tick.setInterval(1000 / kMeshFramesPerSecond);
    m_tick.setTimerType(Qt::CoarseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        // Nothing to draw while something opaque covers all of it; the next paint after
        // it goes renders afresh.
        if (visibleRegion().isEmpty()) {
            m_frameStale = true;
            return;
        }
        // Rendering here clears the stale flag, so the paint that update() schedules just copies
        // the frame.
        renderMesh();
        update();
    });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &OstrelBackdrop::updateAnimation);
    connect(&MotionHold::instance(), &MotionHold::changed, this, &OstrelBackdrop::updateAnimation);
    connect(&DesktopAppearance::instance(), &DesktopAppearance::changed, this, [this] {
        invalidate();
        updateAnimation();
    });
    if (child) setChild(child);
    m_choice = chooseBackdrop(m_source);
}

void OstrelBackdrop::setChild(QWidget* child) {
    if (m_child == child) return;
    // The old content is destroyed back in the event loop, so one of its own handlers may cause
    // the switch.
    if (m_child) m_child->deleteLater();
    m_child = child;
    if (child) layout()->addWidget(child);
}

void OstrelBackdrop::setSource(const BackdropSource& source) {
    m_source = source;
    const BackdropChoice choice = chooseBackdrop(source);
    // Compares what the sources resolve to: a new source that leads to the same background costs
    // no decoding or rendering.
    if (choice == m_choice) return;
    m_choice = choice;
    if (m_choice.kind == BackdropKind::Photo) loadPhoto(m_choice.photoPath);
    invalidate();
    updateAnimation();
}

double OstrelBackdrop::meshTime() const {
    if (ReduceMotion::prefersReducedMotion()) return 0.0;
    const qint64 elapsed = m_elapsedBeforeMs + (m_clock.isValid() ? m_clock.elapsed() : 0);
    // With 8000 ms banked and 7000 ms on the running clock, 15000 % 12000 = 3000, so t is 0.25.
    return static_cast<double>(elapsed % MeshBackground::kCycleMs) / MeshBackground::kCycleMs;
}

void OstrelBackdrop::updateAnimation() {
    const QWidget* top = window();
    const bool run = m_choice.kind == BackdropKind::Mesh && isVisible() && !(top && top->isMinimized()) &&
                     QGuiApplication::applicationState() == Qt::ApplicationActive &&
                     !ReduceMotion::prefersReducedMotion() && !MotionHold::instance().isHeld();
    // Several events can ask for the state already in force. Without this return, m_clock would
    // restart while running and lose the time not yet banked, and the glows would jump back.
    if (run == m_tick.isActive()) return;
    if (run) {
        m_clock.start();
        m_tick.start();
    } else {
        // The glows stop where they are and go on from there.
        if (m_clock.isValid()) m_elapsedBeforeMs += m_clock.elapsed();
        // The elapsed time has just been banked; a clock left valid would have meshTime count it
        // twice.
        m_clock.invalidate();
        m_tick.stop();
    }
}

void OstrelBackdrop::invalidate() {
    // A prepared frame has the old colours, and renderMesh checks only its size, so it must be
    // dropped here.
    m_preparedFrame = {};
    m_frameStale = true;
    update();
}

void OstrelBackdrop::prepareMesh() {
    m_preparedFrame = {};
    if (m_choice.kind != BackdropKind::Mesh || size().isEmpty()) return;
    // The captures copy size, ratio, colours, darkness and t on the event loop, so the worker
    // reads nothing from the widget, which may be gone before the job ends.
    m_preparedFrame = QtConcurrent::run(drawingPool(), [logical = size(), ratio = devicePixelRatioF(),
                                                        colors = colors(), dark = darkTheme(), t = meshTime()] {
        QImage frame;
        MeshBackground::renderFrame(frame, logical, ratio, kMeshRenderScale, colors, dark, t);
        return frame;
    });
}

void OstrelBackdrop::renderMesh() {
    if (m_preparedFrame.isValid()) {
        // Mostly done by now; a job the pool has not started yet runs here instead.
        QImage prepared = m_preparedFrame.result();
        m_preparedFrame = {};
        // The backdrop may have been resized, or moved to a screen with another ratio, since the
        // job began; a frame that no longer fits is discarded and rendered here.
        if (prepared.size() == size() * devicePixelRatioF()) {
            m_frame = std::move(prepared);
            m_frameStale = false;
            ++m_renderedFrames;
            return;
        }
    }
    MeshBackground::renderFrame(m_frame, size(), devicePixelRatioF(), kMeshRenderScale, colors(), darkTheme(),
                                meshTime());
    m_frameStale = false;
    ++m_renderedFrames;
}

void OstrelBackdrop::renderPhoto() {
    const OstrelColors& c = colors();
    const bool dark = darkTheme();
    m_frame = QImage(size() * devicePixelRatioF(), QImage::Format_RGB32);
    m_frame.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(&m_frame);
    const QRectF area(QPointF(0, 0), QSizeF(size()));
    painter.fillRect(area, c.background);
    // Until a first photo has been decoded, just the background colour lies under the scrim.
    if (!m_photo.isNull()) {
        // Centred at its own size, scaled down to fit when larger, never enlarged.
        QSizeF shown = m_photo.size();
        if (shown.width() > area.width() || shown.height() > area.height()) {
            shown.scale(area.size(), Qt::KeepAspectRatio);
        }
        // A 4000 by 3000 photo in a 1200 by 800 area shrinks to about 1067 by 800 and starts about
        // 67 from the left.
        const QRectF target((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2, shown.width(),
                            shown.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_photo);
    }
    QLinearGradient scrim(0, 0, 0, area.height());
    scrim.setColorAt(0.0, withOpacity(c.background, dark ? 0.62 : 0.42));
    scrim.setColorAt(0.4, withOpacity(c.background, dark ? 0.48 : 0.30));
    scrim.setColorAt(1.0, withOpacity(c.background, dark ? 0.62 : 0.42));
    painter.fillRect(area, scrim);
    m_frameStale = false;
    ++m_renderedFrames;
}

void OstrelBackdrop::loadPhoto(const QString& path) {
    // Remembers the latest request, so a slower decode of an earlier path cannot replace the newer
    // photo.
    m_photoPath = path;
    const QFileInfo info(path);
    PhotoCache& cache = photoCache();
    if (cache.path == path && cache.modified == info.lastModified() && !cache.image.isNull()) {
        m_photo = cache.image;
        return;
    }
    // Until the new picture is decoded, the previous one stays.
    auto* watcher = new QFutureWatcher<QImage>(this);
    // The file's time is taken before decoding starts. If the file changes meanwhile, the cached
    // time is the older one and the next load decodes again.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path, modified = info.lastModified()] {
        watcher->deleteLater();
        const QImage image = watcher->result();
        // A failed decode leaves the previous photo in place and is not cached, so a later load
        // tries again.
        if (image.isNull()) return;
        // Cached even when another path has been chosen since, so going back to this one needs no
        // second decode.
        photoCache() = {path, modified, image};
        if (path != m_photoPath) return;
        m_photo = image;
        invalidate();
    });
    watcher->setFuture(QtConcurrent::run(drawingPool(), decodePhoto, path));
}

void OstrelBackdrop::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const OstrelColors& c = colors();
    switch (m_choice.kind) {
    case BackdropKind::Flat:
        painter.fillRect(rect(), c.background);
        return;
    case BackdropKind::Color: {
        const bool dark = darkTheme();
        QLinearGradient fill(0, 0, 0, height());
        fill.setColorAt(0.0, over(withOpacity(m_choice.color, dark ? 0.30 : 0.22), c.background));
        fill.setColorAt(1.0, over(withOpacity(m_choice.color, dark ? 0.12 : 0.07), c.background));
        painter.fillRect(rect(), fill);
        return;
    }
    case BackdropKind::Photo:
        // The size test also catches a change of the device pixel ratio that comes without a
        // resize.
        if (m_frameStale || m_frame.size() != size() * devicePixelRatioF()) renderPhoto();
        painter.drawImage(QPointF(0, 0), m_frame);
        return;
    case BackdropKind::Mesh:
        if (m_frameStale || m_frame.size() != size() * devicePixelRatioF()) renderMesh();
        painter.drawImage(QPointF(0, 0), m_frame);
        return;
    }
}

void OstrelBackdrop::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_frameStale = true;
    // Only the first frame: a window resized by hand renders each size on the loop, as
    // the resizes come.
    if (m_frame.isNull()) prepareMesh();
}

void OstrelBackdrop::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    updateAnimation();
}

void OstrelBackdrop::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateAnimation();
}

void OstrelBackdrop::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
        invalidate();  // the theme changed
        break;
    case QEvent::ParentChange:
        watchWindow();
        updateAnimation();
        break;
    case QEvent::WindowStateChange:  // the backdrop is a window of its own
        updateAnimation();
        break;
    default:
        break;
    }
}

bool OstrelBackdrop::eventFilter(QObject* watched, QEvent* event) {
    // Minimising is reported to the top-level window and not to its children, hence this filter;
    // without it the timer would go on in a minimised window.
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange) updateAnimation();
    return QWidget::eventFilter(watched, event);
}

// The backdrop can be moved into another window, so the filter follows it and leaves the old one.
void OstrelBackdrop::watchWindow() {
    QWidget* top = window();
    if (top == m_watchedWindow) return;
    if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = top;
    // When the backdrop is itself the window, changeEvent already sees the state change and no
    // filter is needed.
    if (top && top != this) top->installEventFilter(this);
}

}  // namespace ostrel
