#pragma once

#include <string>
#include <vector>

#include "application/data/profiles/profile.h"
#include "domain/entities/secret_field.h"

namespace ostrel {

// One entry of the folder list.
struct FolderNode {
    std::string id;
    std::string title;
    // The folder listing it; "" for a root.
    std::string parentId;
    // 0 for a root, one more per level.
    int depth = 0;
    bool operator==(const FolderNode&) const = default;
};

// The field label as shown and searched: its own label, else its type's.
inline std::string fieldLabelOf(const domain::SecretField& field) {
    if (field.label()) return *field.label();
    return std::string(field.keyType().label);
}

// One entry of the search corpus.
struct SearchNode {
    std::string id;
    // The name in the child reference that listed it.
    std::string title;
    // The folder path of the parent ("Top level" directly in a root).
    std::string path;
    // The labels of the node's live fields (as shown: own label, else the type's) when it
    // is decrypted, else none. Only labels are searched: the fields themselves, values
    // included, were held decoded here for as long as the tree stood, a kilobyte and more
    // an item.
    std::vector<std::string> fieldLabels;
};

// One secret the multi-delete sheet offers.
struct SecretTarget {
    std::string id;
    std::string title;
    // Its folders below the home root, " / " between; empty directly in the home root.
    std::string path;
    // The profiles other than the master that can open it.
    std::vector<Profile> profiles;
};

// What a multi-delete covers.
struct DeletionTargets {
    // The folders, in the order they were met.
    std::vector<std::string> folderIds;
    // The secrets, by title regardless of case.
    std::vector<SecretTarget> secrets;
};

}  // namespace ostrel
