#include "application/shared/tappable.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

namespace ostrel {

namespace {

// Held by the widget: what a tap runs, and the keys that tap. Found among the widget's
// children by its class, which takes the meta-object: without one, any child object of any
// widget would pass for a tap.
class Tap final : public QObject {
    Q_OBJECT

public:
    Tap(QWidget* widget, std::function<void()> tap) : QObject(widget), m_tap(std::move(tap)) {
        setObjectName(QStringLiteral("tappable"));
        widget->installEventFilter(this);
    }

    void run() const {
        if (m_tap) m_tap();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                run();
                return true;
            default: return false;
        }
    }

private:
    std::function<void()> m_tap;
};

Tap* tapOf(QObject* object) { return object->findChild<Tap*>(QString(), Qt::FindDirectChildrenOnly); }

class TappableAccessible final : public QAccessibleWidget {
public:
    explicit TappableAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}

    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString& name) override {
        if (name != QAccessibleActionInterface::pressAction() || !widget()->isEnabled()) return;
        if (Tap* tap = tapOf(widget())) tap->run();
    }
};

QAccessibleInterface* tappableFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Asked once per class of the widget's ancestry, most derived first: answered once.
    // Only a widget that holds a tap is a button; every other keeps the interface its own
    // class gives it (a line edit stays editable text).
    if (!widget || className != QLatin1String(object->metaObject()->className()) || !tapOf(widget)) return nullptr;
    return new TappableAccessible(widget);
}

}  // namespace

void makeTappable(QWidget* widget, std::function<void()> tap) {
    static const bool installed = [] {
        QAccessible::installFactory(tappableFactory);
        return true;
    }();
    (void)installed;
    new Tap(widget, std::move(tap));
    widget->setFocusPolicy(Qt::StrongFocus);
    // An interface made before (setting the accessible name makes one while a reader
    // listens) knows nothing of the tap: the next one asked for is a button.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace ostrel

#include "tappable.moc"
