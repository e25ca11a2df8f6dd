#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/entities/secret_field.h"

namespace ostrel {

// What the tree's operations answer, in the words the screens show.
struct TreeTexts {
    static constexpr const char* kSessionEnded = "Your session has ended. Unlock again.";
    static constexpr const char* kCreateFailed = "Could not create this. Please try again.";
    static constexpr const char* kParentNotOpen = "Could not find where to add this. Try reopening the folder.";
    static constexpr const char* kNoPlaceToAdd = "Could not find where to add this.";
    static constexpr const char* kOnlyMaster = "Only the master can do this.";
    static constexpr const char* kNothingSelected = "Nothing selected.";
    static constexpr const char* kNothingToShare = "There is nothing to share here.";
    static constexpr const char* kAddToProfileFailed = "Could not add these to the profile.";
    // A write that needs a node this credential cannot open from storage (it sees only
    // the folder's name, or the node is gone).
    static constexpr const char* kCannotChange = "This item cannot be changed from here.";
    // Shown after a copy that left attachments behind: an attachment belongs to one
    // item, so a copy starts without it.
    static constexpr const char* kCopiedWithoutAttachments = "Copied without attachments. Attach the files to the copy again.";
};

// The outcome of creating a node: exactly one of the two is set.
struct CreateResult {
    std::optional<std::string> error;
    std::optional<std::string> id;
};

// The optional parts of a new node.
struct NewNodeContent {
    std::optional<std::string> description;
    std::vector<domain::SecretField> fields;
    std::string icon;
};

// The outcome of copying an item into folders.
struct CopyResult {
    // Copies made, each item of a copied folder counted.
    std::size_t copies = 0;
    // Some copied secret had attachments, which the copy does not carry.
    bool leftAttachments = false;
};

// What the multi-delete sheet decided for one secret.
struct DeletionChoice {
    bool everywhere = false;
    std::set<std::string> profileIds;
};
// Secret id and its choice, in the order the sheet lists them.
using DeletionChoices = std::vector<std::pair<std::string, DeletionChoice>>;

}  // namespace ostrel
