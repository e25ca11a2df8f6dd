#pragma once

#include <QString>

#include "domain/keys/secret_key_type.h"

namespace ostrel {

// What a hidden value shows. Nothing of a password, PIN or any other value leaks through
// the mask, not even its length: it is a fixed row of bullets. Only identifiers that
// people recognise by their end (card, account and identity numbers) keep their last four
// characters after the bullets. Characters are counted as code points, so an emoji is
// never cut in half. An empty value shows nothing.
QString maskValue(const QString& displayValue, const domain::SecretKeyType& type);

inline constexpr int kMaskLength = 8;

}  // namespace ostrel
