#pragma once

class QLabel;
class QWidget;

namespace ostrel {

// Widgets whose text shows a secret (a revealed value). Their text is zeroed, not only
// dropped, when the vault locks and when the widget goes: a Qt string gives its memory back
// to the heap as it is, and a value shown before the lock would stay readable there.
namespace SecretTexts {

// Marks a label or a line edit as showing a secret.
void mark(QWidget* widget);
// Zeroes and clears the text of one marked widget (a label or a line edit).
void wipe(QWidget* widget);
// Zeroes and clears the text of every marked widget of the program.
void wipeAll();

}  // namespace SecretTexts

}  // namespace ostrel
