#pragma once

#include <QString>

#include <vector>

#include "domain/keys/secret_key_type.h"

namespace ostrel {

// The six kinds a field row's chips switch between, in the order they are shown.
enum class FieldChip { text, number, image, video, audio, file };

inline constexpr FieldChip kFieldChips[] = {FieldChip::text,  FieldChip::number, FieldChip::image,
                                            FieldChip::video, FieldChip::audio,  FieldChip::file};

QString chipLabel(FieldChip chip);

// The chip that stands for the key type's kind: number input the number chip, any other
// non-media input the text chip, a media type the chip of its media kind (file when it
// has none).
FieldChip selectedChipFor(const domain::SecretKeyType& type);

// The key type a tapped chip turns the field into, or null when the chip already stands
// for the field's kind (so the text chip leaves a password field a password).
const domain::SecretKeyType* typeForChip(FieldChip chip, const domain::SecretKeyType& current);

// Up to six catalogue entries whose label holds the query (trimmed, case ignored), group
// by group; never the generic "other" and "number" types.
std::vector<const domain::SecretKeyType*> fieldSuggestions(const QString& query);
// The catalogue's type whose label is `name` (trimmed, in any letter case), or null: a
// name typed in full picks its type, as picking it below would. "Other" names no type.
const domain::SecretKeyType* typeNamed(const QString& name);

// The type a field falls back to when the user names it: media types stay, number input
// becomes the generic number type, everything else the generic multi-line type.
const domain::SecretKeyType& genericTypeFor(const domain::SecretKeyType& type);

bool isMediaType(const domain::SecretKeyType& type);

}  // namespace ostrel
