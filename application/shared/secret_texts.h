#pragma once

class QLabel;
class QWidget;

namespace ostrel {

// Widgets whose text shows a secret (a revealed value, a value being edited). Their text is
// zeroed, not only dropped, when the vault locks and when the widget goes: a Qt string gives
// its memory back to the heap as it is, and a value shown before the lock would stay
// readable there.
//
// A widget keeps more than its text: a line edit lays out its own copy of what it shows and
// keeps an undo history, a text edit's document keeps its text in a buffer that only grows
// and one layout copy per paragraph, and a label made selectable by Qt gets such a document
// too. None of those copies can be reached to be zeroed where they lie, so each is first
// replaced by filler of the same length (the allocator hands the block just freed to the
// next request of its size, so the filler lands where the secret was) and then cleared.
namespace SecretTexts {

// Marks a label, line edit, plain text edit or text edit as showing a secret.
void mark(QWidget* widget);
// Overwrites and clears the text of one marked widget, with every copy it keeps (layouts,
// document, undo history). A widget that is not marked is left alone.
void wipe(QWidget* widget);
// The same for every marked widget of the program.
void wipeAll();

// Shows a secret in `label` as selectable text without Qt's text control, whose document
// would keep copies of it beyond reach (Qt gives one to every label that takes the focus,
// lets text be selected or shows rich text): a click or a drag selects the whole value (any
// copy of it copies the whole stored value anyway), and so does Ctrl+A; Esc or the focus
// leaving drops the selection. The label is marked and goes into a holder, returned to be
// laid out in its place, which takes the focus and so the keys: copies are routed there.
QWidget* showSelectable(QLabel* label);
// Whether a label shown with showSelectable has its value selected.
bool selected(const QLabel* label);

}  // namespace SecretTexts

}  // namespace ostrel
