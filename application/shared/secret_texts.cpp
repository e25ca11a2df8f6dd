#include "application/shared/secret_texts.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

#include "application/shared/typed_text.h"

namespace ostrel::SecretTexts {

namespace {

constexpr const char* kSecretText = "ostrelSecretText";

}  // namespace

void mark(QWidget* widget) {
    if (widget) widget->setProperty(kSecretText, true);
}

void wipe(QWidget* widget) {
    if (!widget || !widget->property(kSecretText).toBool()) return;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QString shown = label->text();
        // Without its text control first: the control's document holds a copy of its own.
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setText(QString());
        // The label has let go: this is the text's last holder, zeroed whole.
        wipeTypedText(shown);
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QString shown = edit->text();
        edit->setText(QString());
        wipeTypedText(shown);
    }
}

void wipeAll() {
    for (QWidget* widget : QApplication::allWidgets()) wipe(widget);
}

}  // namespace ostrel::SecretTexts
