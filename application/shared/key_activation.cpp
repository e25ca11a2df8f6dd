/*
 * Turns Enter into a click on the focused button, using a filter on the application object that
 * sees key events before their widget does. Each check that fails returns false and leaves the
 * event to its normal handling; a press that is acted on returns true and goes no further.
 */
#include "application/shared/key_activation.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace ostrel {

void KeyActivation::install() {
    static KeyActivation* installed = nullptr;
    // Without an application nothing is recorded, so a later call can still install the filter.
    if (installed || !qApp) return;
    installed = new KeyActivation(qApp);
    qApp->installEventFilter(installed);
}

bool KeyActivation::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    // Enter on the keypad carries the keypad modifier, so that one is ignored. Skipping
    // auto-repeat keeps a held key from clicking again and again.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || key->isAutoRepeat()) return false;
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (!button || !button->isEnabled() || !button->hasFocus()) return false;
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) return false;
    // A button of a real dialog answers Enter itself.
    if (auto* push = qobject_cast<QPushButton*>(button); push && push->autoDefault()) return false;
    if (auto* tool = qobject_cast<QToolButton*>(button); tool && tool->menu()) {
        // The menu runs its own loop: not from inside this filter.
        QMetaObject::invokeMethod(tool, &QToolButton::showMenu, Qt::QueuedConnection);
        return true;
    }
    button->click();
    return true;
}

}  // namespace ostrel
