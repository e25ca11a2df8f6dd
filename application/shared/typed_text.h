#pragma once

#include <QString>

#include <memory>

#include "crypto/vault/unlock_secret.h"

class QLineEdit;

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
// The text as a password secret, leaving no copy behind: the UTF-8 form is written once into
// the secret's own storage and its intermediates are zeroed, and so is the text when this is
// its last holder (it is left empty).
crypto::PasswordSecret takeTypedSecret(QString& typed);
// The same from a text that stays where it is (a field's): the intermediates are zeroed.
crypto::PasswordSecret typedSecretOf(const QString& typed);
// A typed code handed from a sheet to whoever opened it: a sheet's answer must be copyable.
using TypedCode = std::shared_ptr<const crypto::PasswordSecret>;
// Zeroes what a field holds and gives it fresh room to type into, so that the text neither
// stays behind when the field goes nor leaves copies as it grows.
void wipeTypedField(QLineEdit& field);

}  // namespace ostrel
