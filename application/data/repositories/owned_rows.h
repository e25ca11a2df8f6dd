#pragma once

#include <string>
#include <vector>

namespace ostrel {

class VaultDao;

// A deletion on behalf of some credentials (a profile's, a duress code's) removes a node's
// row only when those credentials alone hold it; the master's and other profiles' rows
// stay for them and lose only the deleting credentials' grants.
namespace owned_rows {

// For each node, whether every grant on it belongs to one of the credentials (a node with
// no grant at all counts). Every node's grants in a few statements.
std::vector<bool> heldAlone(VaultDao& dao, const std::vector<std::string>& nodeIds,
                            const std::vector<std::string>& credentialIds);
// Inside the caller's transaction: deletes each node's row where `whole`, else only the
// credentials' grants on it.
void deleteRowsOrGrants(VaultDao& dao, const std::vector<std::string>& nodeIds, const std::vector<bool>& whole,
                        const std::vector<std::string>& credentialIds);

}  // namespace owned_rows
}  // namespace ostrel
