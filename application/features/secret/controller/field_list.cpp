/*
 * Holds the fields of a secret while it is edited, from loading the stored ones to building the
 * list to store. Fields live by value in one vector whose order is the order stored, and the other
 * methods reach them by id. Values are overwritten before a field is removed or the list is
 * cleared.
 */
#include "application/features/secret/controller/field_list.h"

#include <algorithm>

#include "application/features/secret/controller/field_chips.h"

namespace ostrel {

namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

void wipe(QString& text) {
    text.fill(QChar(u' '));
    text.clear();
}

}  // namespace

QString EditableField::shownName() const {
    if (customLabel) return QString::fromStdString(*customLabel);
    return keyType ? fromView(keyType->label) : QString();
}

void FieldList::load(const std::vector<domain::SecretField>& fields) {
    clear();
    for (const domain::SecretField& field : fields) {
        if (field.deleted()) continue;
        m_fields.push_back({field.id(), &field.keyType(), field.label(), QString::fromStdString(field.value())});
    }
    // With live fields f0 and f2 this starts at 2; nextId then finds f2 taken and hands out f3.
    m_next = static_cast<int>(m_fields.size());
}

// The pointer leads into the vector, so it must not be kept across add, remove, load or clear.
EditableField* FieldList::find(const std::string& id) {
    auto it = std::find_if(m_fields.begin(), m_fields.end(), [&](const EditableField& f) { return f.id == id; });
    return it == m_fields.end() ? nullptr : &*it;
}

std::string FieldList::nextId() {
    for (;;) {
        std::string id = "f" + std::to_string(m_next++);
        if (!find(id)) return id;
    }
}

// The reference holds only until the list next changes; appending may also move the existing
// fields, which makes earlier pointers stale.
EditableField& FieldList::add(const domain::SecretKeyType& type, std::optional<std::string> customLabel) {
    std::string id = nextId();
    m_fields.push_back({std::move(id), &type, std::move(customLabel), QString()});
    return m_fields.back();
}

void FieldList::remove(const std::string& id) {
    auto it = std::find_if(m_fields.begin(), m_fields.end(), [&](const EditableField& f) { return f.id == id; });
    if (it == m_fields.end()) return;
    // Has to come before the erase, which shifts later fields into this place.
    wipe(it->value);
    m_fields.erase(it);
}

void FieldList::rename(const std::string& id, const std::string& name) {
    EditableField* field = find(id);
    if (!field) return;
    // Reads the old type before replacing it. The value is left untouched, and whether the name is
    // taken is not checked here.
    field->keyType = &genericTypeFor(*field->keyType);
    field->customLabel = name;
}

bool FieldList::isNameTaken(const QString& name, const std::optional<std::string>& exceptId) const {
    const QString wanted = name.trimmed().toLower();
    if (wanted.isEmpty()) return false;
    return std::any_of(m_fields.begin(), m_fields.end(), [&](const EditableField& f) {
        // Without an exceptId the first comparison is true for each field, so none is left out.
        // Comparing shown names means that a type's own label counts as taken too.
        return f.id != exceptId && f.shownName().trimmed().toLower() == wanted;
    });
}

std::vector<domain::SecretField> FieldList::toStored(
    const std::function<std::optional<std::string>(const std::string&)>& mediaIdFor) const {
    std::vector<domain::SecretField> stored;
    stored.reserve(m_fields.size());
    for (const EditableField& f : m_fields) {
        const bool media = isMediaType(*f.keyType);
        std::optional<std::string> mediaId;
        // Asked for media fields only; without a callback they are stored with no attachment id.
        if (media && mediaIdFor) mediaId = mediaIdFor(f.id);
        stored.emplace_back(f.id, *f.keyType, media ? std::string() : f.value.toStdString(), f.customLabel, mediaId);
    }
    return stored;
}

std::set<std::string> FieldList::mediaFieldIds() const {
    std::set<std::string> ids;
    for (const EditableField& f : m_fields) {
        if (isMediaType(*f.keyType)) ids.insert(f.id);
    }
    return ids;
}

void FieldList::clear() {
    for (EditableField& f : m_fields) wipe(f.value);
    m_fields.clear();
    m_next = 0;
}

}  // namespace ostrel
