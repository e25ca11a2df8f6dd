#pragma once

#include <QFuture>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointer>

#include "application/theme/loading_mark.h"

namespace ostrel {

// Draws a widget and its children at an opacity, for fades.
//
// Qt's own opacity effect has two faults with a page:
// - it asks for a repaint of the widget alone, and Qt leaves out of a repaint whatever an
//   opaque child covers; each page has its backdrop, opaque and as large as the page, so a
//   change of opacity never reached the screen and the fade stood still until something on
//   the page changed (the vault's rows came in 200 ms into a 360 ms fade: the page jumped
//   from hidden to most of the way in);
// - it draws the widget into a new picture at every frame (3.6 MB for a page of 1280x720,
//   allocated, filled and freed), and each time the allocator had handed that memory back
//   the next frame took it again one page fault at a time.
// This one marks the whole widget for repainting and draws into a picture it keeps for
// the length of the fade, made on a worker as the fade starts (the first frame of a fresh
// picture of a page cost the loop 10-20 ms in page faults). A frozen fade (a page on its
// way out, which takes no input) draws the widget once and then only blends that picture;
// so does the fade of a page whose LoadingMark says its content is still loading, until
// the content is in.
class FadeEffect : public QGraphicsEffect {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    explicit FadeEffect(QWidget* widget);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    // From now on the widget is drawn as it stands at the next frame.
    void freeze();

protected:
    void draw(QPainter* painter) override;

private:
    // Whether the picture drawn last still shows the widget as it is to be seen.
    bool standsStill() const;
    // The widget and every child Qt may count as covering what lies under it.
    void markAllForRepaint();
    // A picture of `size` device pixels, the one made on a worker if it has that size.
    QImage pictureOf(QSize size, qreal ratio);

    QPointer<QWidget> m_widget;
    QPointer<LoadingMark> m_loading;
    qreal m_opacity = 1.0;
    bool m_frozen = false;
    bool m_drawn = false;
    // The widget as last drawn, in its own coordinates at the screen's pixel ratio.
    QImage m_picture;
    QFuture<QImage> m_made;
};

}  // namespace ostrel
