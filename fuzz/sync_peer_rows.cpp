// The stored list of paired devices ("sync.peers"): whatever the row holds, reading it
// never fails and never crashes, and every peer it yields writes back and reads the same.
// fuzz-sources: application/data/sync/settings_peer_store.cpp application/data/database/vault_dao.cpp
// fuzz-sources: application/data/database/ostrel_database.cpp application/data/database/wal_checkpointer.cpp
// fuzz-sources: application/data/database/read_connection.cpp application/data/files/private_files.cpp
// fuzz-sources: application/core/log_categories.cpp
// fuzz-links: ostrel_link SQLiteCpp QCoro6::Core Qt6::Core
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/data/sync/settings_peer_store.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view row(reinterpret_cast<const char*>(data), size);
    const std::optional<std::vector<link::Peer>> peers = SettingsPeerStore::peersIn(row);
    if (!peers) return 0;
    for (const link::Peer& peer : *peers) {
        const std::string text = peer.toJson().dump();
        if (link::Peer::fromJson(link::JsonTree::parse(text)) != peer) __builtin_trap();
    }
    return 0;
}
