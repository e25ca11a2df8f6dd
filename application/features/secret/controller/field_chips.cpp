/*
 * Translates between the chips of a field row and the catalogue's key types, and finds types by
 * their label. A type leads to its chip through its input and media kind, while a chip leads to a
 * type through a fixed id. The functions keep no state, and the types they return are entries of
 * the catalogue, not copies.
 */
#include "application/features/secret/controller/field_chips.h"

#include "domain/keys/key_types.h"

namespace ostrel {

using domain::KeyGroup;
using domain::KeyInput;
using domain::KeyTypes;
using domain::MediaKind;
using domain::SecretKeyType;

namespace {

constexpr std::size_t kSuggestionLimit = 6;

const char* chipTypeId(FieldChip chip) {
    switch (chip) {
        case FieldChip::text: return "other";
        case FieldChip::number: return "number";
        case FieldChip::image: return "image";
        case FieldChip::video: return "video";
        case FieldChip::audio: return "audio";
        case FieldChip::file: return "file";
    }
    // The switch has no default, so this is reached only by a value outside the enumerators.
    return "other";
}

}  // namespace

QString chipLabel(FieldChip chip) {
    switch (chip) {
        case FieldChip::text: return QStringLiteral("Text");
        case FieldChip::number: return QStringLiteral("Number");
        case FieldChip::image: return QStringLiteral("Image");
        case FieldChip::video: return QStringLiteral("Video");
        case FieldChip::audio: return QStringLiteral("Audio");
        case FieldChip::file: return QStringLiteral("File");
    }
    return {};
}

bool isMediaType(const SecretKeyType& type) { return type.input == KeyInput::media; }

FieldChip selectedChipFor(const SecretKeyType& type) {
    if (!isMediaType(type)) return type.input == KeyInput::number ? FieldChip::number : FieldChip::text;
    if (!type.mediaKind) return FieldChip::file;
    switch (*type.mediaKind) {
        case MediaKind::image: return FieldChip::image;
        case MediaKind::video: return FieldChip::video;
        case MediaKind::audio: return FieldChip::audio;
        case MediaKind::file: return FieldChip::file;
    }
    return FieldChip::file;
}

const SecretKeyType* typeForChip(FieldChip chip, const SecretKeyType& current) {
    // Compares chips rather than types, so a specific type survives a tap on its own chip. With a
    // number-input type, tapping number gives null, while tapping text gives the "other" type.
    if (chip == selectedChipFor(current)) return nullptr;
    return &KeyTypes::byId(chipTypeId(chip));
}

std::vector<const SecretKeyType*> fieldSuggestions(const QString& query) {
    const QString q = query.trimmed().toLower();
    std::vector<const SecretKeyType*> result;
    // This order decides which types get the six places: a match in a later group is dropped once
    // earlier groups have filled them.
    for (KeyGroup group : {KeyGroup::website, KeyGroup::general, KeyGroup::bank, KeyGroup::card, KeyGroup::media,
                           KeyGroup::other}) {
        for (const SecretKeyType* type : KeyTypes::inGroup(group)) {
            if (type->id == "other" || type->id == "number") continue;
            const QString label = QString::fromUtf8(type->label.data(), qsizetype(type->label.size())).toLower();
            // An empty query skips this filter, so the first six types in group order are offered
            // before anything is typed.
            if (!q.isEmpty() && !label.contains(q)) continue;
            result.push_back(type);
            if (result.size() == kSuggestionLimit) return result;
        }
    }
    return result;
}

const SecretKeyType* typeNamed(const QString& name) {
    const QString wanted = name.trimmed();
    if (wanted.isEmpty()) return nullptr;
    for (const SecretKeyType& type : KeyTypes::all()) {
        if (type.id == "other") continue;
        const QString label = QString::fromUtf8(type.label.data(), qsizetype(type.label.size()));
        // The whole label must match here, unlike the suggestions, where a part is enough.
        if (label.compare(wanted, Qt::CaseInsensitive) == 0) return &type;
    }
    return nullptr;
}

const SecretKeyType& genericTypeFor(const SecretKeyType& type) {
    // Media types must stay as they are, since the generic types below would turn the field into a
    // text or number field.
    if (isMediaType(type)) return type;
    return KeyTypes::byId(type.input == KeyInput::number ? "number" : "other");
}

}  // namespace ostrel
