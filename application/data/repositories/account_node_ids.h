#pragma once

namespace ostrel::account_node_ids {

// Pseudo-node ids of the account: grants name them, no node row ever has them.
inline constexpr const char* kAuthority = "account.authority.v1";
inline constexpr const char* kAuthorityPq = "account.authority.pq.v1";
// The master keyring: a registry node that holds the profiles' identity payloads.
inline constexpr const char* kKeyring = "account.keyring.v1";

}  // namespace ostrel::account_node_ids
