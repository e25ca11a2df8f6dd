/*
 * Catches the copy keys on a widget with an event filter and runs a callback in their place.
 */
#include "application/shared/copy_route.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace ostrel {

namespace {

class CopyRoute : public QObject {
public:
    // The field owns the filter, so it lives as long as the field does.
    CopyRoute(QWidget* field, std::function<void()> copy) : QObject(field), m_copy(std::move(copy)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!key->matches(QKeySequence::Copy)) return false;
        // Claimed before any shortcut of the window sees it, then answered here.
        event->accept();
        // One keystroke can arrive as both event types; copying on the key press alone runs the
        // callback once. Without a callback the key is still swallowed.
        if (type == QEvent::KeyPress && m_copy) m_copy();
        return true;
    }

private:
    std::function<void()> m_copy;
};

}  // namespace

void routeCopies(QWidget* field, std::function<void()> copy) {
    if (!field) return;
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->installEventFilter(new CopyRoute(field, std::move(copy)));
}

}  // namespace ostrel
