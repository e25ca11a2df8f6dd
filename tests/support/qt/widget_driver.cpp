/*
 * Sends mouse and key events to widgets and runs the event loop so that they take effect. A test
 * shows the widget, acts on it, then calls waitUntil or pump to let timers and posted events catch
 * up. Nothing is kept between calls.
 */
#include "tests/support/qt/widget_driver.h"

#include "tests/support/qt/qt_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QTest>

namespace ostrel::test {

void WidgetDriver::show(QWidget& widget, QSize size) {
    qtApp();
    if (size.isValid()) widget.resize(size);
    widget.show();
    (void)QTest::qWaitForWindowExposed(&widget);
}

void WidgetDriver::click(QWidget* widget, QPoint at) {
    // A null point, which QPoint(0, 0) also is, means the centre of the widget.
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
}

void WidgetDriver::drag(QWidget* widget, const QList<QPointF>& points) {
    if (points.isEmpty()) return;
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, points.first().toPoint());
    // With points a, b, c this presses at a, moves to b and c, and releases at c; a single point
    // gives a press and release in place.
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF local = points[i];
        // Sent directly so the held button is part of every move, whatever QTest tracks.
        QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, points.last().toPoint());
}

void WidgetDriver::type(QWidget* widget, const QString& text) { QTest::keyClicks(widget, text); }

bool WidgetDriver::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

void WidgetDriver::pump(std::chrono::milliseconds time) {
    QCoreApplication::processEvents();
    if (time.count() > 0) QTest::qWait(static_cast<int>(time.count()));
    QCoreApplication::processEvents();
}

QAbstractButton* WidgetDriver::button(QWidget* root, const QString& name) {
    for (auto* candidate : root->findChildren<QAbstractButton*>()) {
        // Text is compared whole, including any & that marks a shortcut.
        if (candidate->text() == name || candidate->accessibleName() == name) return candidate;
    }
    return nullptr;
}

}  // namespace ostrel::test
