#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/entities/secret_field.h"

namespace ostrel {

// One field of the secret being edited.
struct EditableField {
    std::string id;
    const domain::SecretKeyType* keyType = nullptr;
    std::optional<std::string> customLabel;
    QString value;

    // The custom label when set, else the key type's label.
    QString shownName() const;
};

// The editor's ordered fields and the numbering of the ones it adds. A field id is "f"
// and a number; numbers already held by a field are passed over, so after deletions and a
// reopening an id is never handed out twice within one secret.
class FieldList {
public:
    // The stored live fields, in order; numbering starts at their count.
    void load(const std::vector<domain::SecretField>& fields);

    const std::vector<EditableField>& fields() const { return m_fields; }
    EditableField* find(const std::string& id);
    bool empty() const { return m_fields.empty(); }

    // Appends a field with a fresh id and an empty value.
    EditableField& add(const domain::SecretKeyType& type, std::optional<std::string> customLabel = std::nullopt);
    void remove(const std::string& id);
    // The user's own name: the type becomes its generic form (a password named by hand is a
    // plain field without a generator).
    void rename(const std::string& id, const std::string& name);

    // Trimmed, case ignored; an empty name is never taken; `exceptId` leaves that field out.
    bool isNameTaken(const QString& name, const std::optional<std::string>& exceptId = std::nullopt) const;

    // The fields to store, values exactly as typed (media values empty). `mediaIdFor`, when
    // given, names the attachment of a media field.
    std::vector<domain::SecretField> toStored(
        const std::function<std::optional<std::string>(const std::string& fieldId)>& mediaIdFor = {}) const;
    // The ids of the media fields.
    std::set<std::string> mediaFieldIds() const;

    // Overwrites and drops every value.
    void clear();

private:
    std::string nextId();

    std::vector<EditableField> m_fields;
    int m_next = 0;
};

}  // namespace ostrel
