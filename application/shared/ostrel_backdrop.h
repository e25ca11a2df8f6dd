#pragma once

#include "application/shared/backdrop_source.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ostrel {

// The full-screen background behind the setup, unlock, removed-device, vault and editor
// screens, with the screen's content (`child`) laid over it. It draws the colour of the
// profile or app background when one is set, else the wallpaper style: a flat fill, the
// chosen photo under a scrim, or the "mesh" of drifting accent glows.
//
// The mesh is rendered at an eighth of the window's resolution (its glows are soft),
// scaled up once per frame into a cached image that every repaint only copies, and
// advances at most `kMeshFramesPerSecond` times a second (a cycle takes 12 s, so the
// glows move a few pixels a frame). Each frame repaints every widget laid over the
// backdrop, the whole window: at six frames a second an idle vault window took 4-5 % of a
// core, at two it takes under 2 %. It runs only while the backdrop is shown, its window is not
// minimised and the application is active, and it stands still at t = 0 when the desktop
// asks for reduced motion; while the motion is held (MotionHold) it stands where it is. A frame is rendered only when some of the backdrop shows: an
// opaque page or cover over all of it leaves the glows still until it goes. An idle
// window costs a few cheap frames a second, or nothing.
class OstrelBackdrop : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMeshFramesPerSecond = 2;
    static constexpr double kMeshRenderScale = 0.125;

    explicit OstrelBackdrop(QWidget* child = nullptr, QWidget* parent = nullptr);

    // The content above the background; the backdrop takes ownership.
    void setChild(QWidget* child);
    QWidget* child() const { return m_child; }

    // What to follow; the composition root feeds this from the preferences, the session
    // and the vault browser, and calls it again on every change.
    void setSource(const BackdropSource& source);
    const BackdropSource& source() const { return m_source; }
    const BackdropChoice& choice() const { return m_choice; }

    bool isAnimating() const { return m_tick.isActive(); }
    // How many mesh or photo frames have been rendered so far.
    int renderedFrames() const { return m_renderedFrames; }
    // The mesh's t, 0 to 1 over 12 seconds.
    double meshTime() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateAnimation();
    void invalidate();
    void renderMesh();
    // Starts rendering the mesh at the backdrop's size on a worker: a new page's first
    // paint rendered it into a new picture of the whole window, 10-13 ms of the loop's
    // time in the frame after an unlock (most of it page faults on the new memory).
    void prepareMesh();
    void renderPhoto();
    void loadPhoto(const QString& path);
    void watchWindow();

    QPointer<QWidget> m_child;
    BackdropSource m_source;
    BackdropChoice m_choice;

    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_elapsedBeforeMs = 0;
    QImage m_frame;  // the mesh, or the photo with its scrim
    bool m_frameStale = true;
    QFuture<QImage> m_preparedFrame;
    int m_renderedFrames = 0;
    QImage m_photo;
    QString m_photoPath;
    QPointer<QWidget> m_watchedWindow;
};

}  // namespace ostrel
