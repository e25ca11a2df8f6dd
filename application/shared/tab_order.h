#pragma once

#include <QList>

class QWidget;

namespace ostrel {

// Tab that follows the screen. Qt's own order is the order in which widgets were made,
// and a page that builds parts later (a list's rows, an editor's fields, a button
// floating over a corner) ends up with Tab jumping about. These walk a page as it is laid
// out instead: each layout's items in order, children outside any layout after them.

// The widgets under `root` (itself left out) that Tab may stop at now: shown, enabled,
// taking focus by Tab, in layout order.
QList<QWidget*> tabStops(QWidget* root);

// Moves the keyboard to the stop after (or before) the one holding it now, going round at
// the ends; with nothing focused under `root`, to the first (or last). False when `root`
// has no stop. The widget reached is told it came by Tab, so that it shows its focus.
bool focusNextStop(QWidget* root, bool next);
bool focusNextStop(const QList<QWidget*>& stops, bool next);

}  // namespace ostrel
