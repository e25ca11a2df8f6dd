#pragma once

#include <QList>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

#include "tests/support/qt/wait_until.h"

class QAbstractButton;

namespace ostrel::test {

// Drives real widgets the way a user would: shows them, clicks, drags and types through
// QTest, and finds children by their visible text or accessible name.
class WidgetDriver {
public:
    // Shows the widget (top-level) at the given size and waits until it is exposed.
    static void show(QWidget& widget, QSize size = {});

    static void click(QWidget* widget, QPoint at = {});
    // Press at the first point, move through the others with the left button held,
    // release at the last one.
    static void drag(QWidget* widget, const QList<QPointF>& points);
    static void type(QWidget* widget, const QString& text);

    // Processes events until `done` holds or the time is up; returns whether it held. The
    // usual limit is the generous one: two seconds ran out on a busy machine.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kGenerousCeiling);
    // Lets timers and posted events run for the given time.
    static void pump(std::chrono::milliseconds time = std::chrono::milliseconds(0));

    // The first button under `root` whose text or accessible name is `name`, or null.
    static QAbstractButton* button(QWidget* root, const QString& name);
    // Every descendant of type T, visible or not.
    template <class T>
    static QList<T*> all(QWidget* root) {
        return root->findChildren<T*>();
    }
};

}  // namespace ostrel::test
