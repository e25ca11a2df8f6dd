#include "application/shared/tab_order.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QSet>
#include <QWidget>

namespace ostrel {

namespace {

bool isStop(const QWidget* widget) {
    // A scroll area that holds a page of controls is no stop of its own: Tab goes to
    // those controls, and the area scrolls to show each.
    if (const auto* scroll = qobject_cast<const QScrollArea*>(widget); scroll && scroll->widget()) return false;
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isVisible() &&
           widget->isEnabled();
}

void walk(QWidget* widget, QList<QWidget*>& stops, QSet<QWidget*>& seen);

void walkLayout(QLayout* layout, QList<QWidget*>& stops, QSet<QWidget*>& seen) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* child = item->widget()) walk(child, stops, seen);
        else if (QLayout* inner = item->layout()) walkLayout(inner, stops, seen);
    }
}

void walk(QWidget* widget, QList<QWidget*>& stops, QSet<QWidget*>& seen) {
    if (seen.contains(widget) || widget->isHidden() || widget->isWindow()) return;
    seen.insert(widget);
    if (isStop(widget)) stops << widget;
    if (QLayout* layout = widget->layout()) walkLayout(layout, stops, seen);
    // What no layout places (a scroll area's content, a list's row widgets, a button
    // floating over a corner) follows, in the order it was made.
    for (QObject* object : widget->children()) {
        if (auto* child = qobject_cast<QWidget*>(object)) walk(child, stops, seen);
    }
}

}  // namespace

QList<QWidget*> tabStops(QWidget* root) {
    QList<QWidget*> stops;
    if (!root) return stops;
    QSet<QWidget*> seen{root};
    if (QLayout* layout = root->layout()) walkLayout(layout, stops, seen);
    for (QObject* object : root->children()) {
        if (auto* child = qobject_cast<QWidget*>(object)) walk(child, stops, seen);
    }
    return stops;
}

bool focusNextStop(QWidget* root, bool next) { return focusNextStop(tabStops(root), next); }

bool focusNextStop(const QList<QWidget*>& stops, bool next) {
    if (stops.isEmpty()) return false;
    // The stop holding the keyboard: the focused widget, or the stop it lies inside.
    qsizetype at = -1;
    for (QWidget* focused = QApplication::focusWidget(); focused && at < 0; focused = focused->parentWidget()) {
        at = stops.indexOf(focused);
    }
    const qsizetype count = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    QWidget* reached = stops[to];
    reached->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A stop inside a scroll area is brought into view, as Qt's own Tab does.
    for (QWidget* up = reached->parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            scroll->ensureWidgetVisible(reached);
            break;
        }
    }
    return true;
}

}  // namespace ostrel
