#pragma once

#include <string>
#include <vector>

#include "application/data/repositories/profile_view.h"
#include "application/data/repositories/shared_payload.h"
#include "crypto/primitives/secure_bytes.h"
#include "crypto/vault/grant_meta.h"

namespace ostrel {

// Puts the nodes a credential sees in their places: each under the node its grant meta
// names as parent when that node is in the view (else at the top level), each folder's
// children in its stored order, then the unlisted ones by their grant order and name.
// Works over pointers into what the caller holds (the read model's entries); the view
// shares each payload with them rather than copying it. Only a folder whose shown children
// differ from its stored list gets a payload of its own, with the shown list in place of
// the stored one.
namespace view_assembly {

// A node of the view as held elsewhere; every pointer must stay valid during assemble().
struct Entry {
    const std::string* id = nullptr;
    const crypto::GrantMeta* meta = nullptr;
    // Null for a structural grant: the node is a placeholder named by its meta.
    const SharedPayload::Pointer* stored = nullptr;
    const crypto::SecureBytes* key = nullptr;
    // A node not opened yet: listed in its parent's children, not itself in the view.
    bool placedOnly = false;
};

ProfileView assemble(const std::vector<Entry>& entries);

}  // namespace view_assembly
}  // namespace ostrel
