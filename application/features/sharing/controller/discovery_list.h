#pragma once

#include <string>
#include <utility>
#include <vector>

#include "application/features/sharing/controller/sharing_state.h"

namespace ostrel {

// The devices the send sheet lists, merged from the LAN and the Bluetooth scan. Keys
// are "lan:" with the peer's fingerprint (else its first host, else nothing) and "ble:"
// with the peripheral's id; a later device with the same key replaces an earlier one,
// and entries keep the order in which their key was first put.
class DiscoveryList {
public:
    static std::string lanKey(const link::DiscoveredPeer& peer);
    static std::string bleKey(const link::BleDiscovery& device);

    // Replaces every LAN entry (or every Bluetooth entry) with the new list.
    void putLan(const std::vector<link::DiscoveredPeer>& peers);
    void putBle(const std::vector<link::BleDiscovery>& devices);
    void clear() { m_entries.clear(); }

    // LAN devices in order, then the Bluetooth devices whose name no LAN device's name
    // equals or begins with: a computer seen on both lists once, by its LAN entry.
    std::vector<FoundDevice> peers() const;

private:
    void removePrefix(const std::string& prefix);
    void put(std::string key, FoundDevice device);

    std::vector<std::pair<std::string, FoundDevice>> m_entries;
};

}  // namespace ostrel
