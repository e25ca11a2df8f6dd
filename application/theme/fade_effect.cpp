#include "application/theme/fade_effect.h"

#include <QPaintDevice>
#include <QPainter>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "application/core/async/worker_pool.h"

namespace ostrel {

namespace {

QImage blankPicture(QSize size, qreal ratio) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    return picture;
}

}  // namespace

FadeEffect::FadeEffect(QWidget* widget) : QGraphicsEffect(widget), m_widget(widget) {
    // A page just added to the router's stack takes the stack's size at its first layout.
    const QWidget* sized = widget->isWindow() || !widget->parentWidget() ? widget : widget->parentWidget();
    const qreal ratio = widget->devicePixelRatioF();
    const QSize size = sized->size() * ratio;
    if (!size.isEmpty()) m_made = QtConcurrent::run(drawingPool(), [size, ratio] { return blankPicture(size, ratio); });
    m_loading = LoadingMark::in(widget);
}

bool FadeEffect::standsStill() const {
    // Once the content is in, the fade's next frame (each one marks the whole page for
    // repainting) draws the page as it now stands.
    return m_drawn && (m_frozen || (m_loading && m_loading->isLoading()));
}

QImage FadeEffect::pictureOf(QSize size, qreal ratio) {
    if (m_made.isValid()) {
        if (!m_made.isFinished()) return {};
        QImage made = m_made.result();
        m_made = {};
        if (made.size() == size && qFuzzyCompare(made.devicePixelRatio(), ratio)) return made;
    }
    return blankPicture(size, ratio);
}

void FadeEffect::setOpacity(qreal opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (qFuzzyCompare(opacity, m_opacity)) return;
    m_opacity = opacity;
    markAllForRepaint();
}

void FadeEffect::freeze() {
    if (m_frozen) return;
    m_frozen = true;
    m_drawn = false;
    markAllForRepaint();
}

void FadeEffect::markAllForRepaint() {
    update();
    if (!m_widget) return;
    for (QWidget* child : m_widget->findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow()) continue;
        if (child->testAttribute(Qt::WA_OpaquePaintEvent) || child->autoFillBackground() ||
            child->testAttribute(Qt::WA_StyledBackground)) {
            child->update();
        }
    }
}

void FadeEffect::draw(QPainter* painter) {
    if (m_opacity <= 0.0 || !m_widget) return;
    if (m_opacity >= 1.0 && !m_frozen) {
        drawSource(painter);
        return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QSize size = m_widget->size() * ratio;
    if (size.isEmpty()) return;
    if (m_picture.size() != size || !qFuzzyCompare(m_picture.devicePixelRatio(), ratio)) {
        m_picture = pictureOf(size, ratio);
        m_drawn = false;
        if (m_picture.isNull()) {
            // The worker is still making the picture: the fade's next frame comes within
            // a few milliseconds. Until then a page mostly shown is drawn plainly and one
            // mostly hidden not at all, rather than the loop waiting for the picture.
            if (m_opacity >= 0.5) drawSource(painter);
            return;
        }
    }
    if (!standsStill()) {
        // Whatever changed, the picture is drawn again whole: Qt does not tell an effect
        // which of the widget's children changed.
        m_picture.fill(Qt::transparent);
        // Children only, as Qt's effect draws them: the window's background would cover
        // what lies behind the widget.
        m_widget->render(&m_picture, QPoint(), QRegion(), QWidget::DrawChildren);
        m_drawn = true;
    }
    painter->save();
    painter->setOpacity(m_opacity);
    painter->drawImage(QPoint(0, 0), m_picture);
    painter->restore();
}

}  // namespace ostrel
