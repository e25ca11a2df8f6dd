#pragma once

#include <QString>

namespace ostrel {

// Typed secrets in Qt's strings (a password field's text, a PIN pad's digits, a drawn
// pattern). A string that grows as keys come in leaves each shorter copy in freed memory,
// and characters deleted from the end stay in its spare room: the string is given room
// for a long secret up front, and whatever held the text is zeroed whole before it goes.
//
// An empty text with room for a long password, for a secret to be typed into.
QString roomForTypedText();
// Zeroes all of the text's storage, spare room included, when nothing else shares it (a
// shared text is left to its last holder), and leaves the text empty.
void wipeTypedText(QString& text);

}  // namespace ostrel
