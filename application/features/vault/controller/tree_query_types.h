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

// One entry of the search corpus.
struct SearchNode {
    std::string id;
    // The cached folder whose child list named it.
    std::string parentId;
    // The name in that child reference.
    std::string title;
    // The folder path of the parent ("Top level" directly in a root).
    std::string path;
    // The node's live fields when it is decrypted, else none.
    std::vector<domain::SecretField> fields;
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
