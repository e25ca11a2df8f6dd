/*
 * Keeps one list of found devices that two scans fill, each replacing only its own entries, which
 * the key prefix tells apart. Each scan result first drops the old entries of its transport and
 * then adds the new ones through put, which merges equal keys. Doubles between the two transports
 * stay in the list and are hidden only when peers reads it.
 */
#include "application/features/sharing/controller/discovery_list.h"

#include <algorithm>

namespace ostrel {

std::string DiscoveryList::lanKey(const link::DiscoveredPeer& peer) {
    return "lan:" + (peer.fingerprint ? *peer.fingerprint : peer.host());
}

std::string DiscoveryList::bleKey(const link::BleDiscovery& device) { return "ble:" + device.peripheral; }

void DiscoveryList::removePrefix(const std::string& prefix) {
    std::erase_if(m_entries, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

void DiscoveryList::put(std::string key, FoundDevice device) {
    const auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
    if (it != m_entries.end()) {
        it->second = std::move(device);
    } else {
        m_entries.emplace_back(std::move(key), std::move(device));
    }
}

void DiscoveryList::putLan(const std::vector<link::DiscoveredPeer>& peers) {
    // Dropping first lets a peer that is missing from the new scan vanish, while the Bluetooth
    // entries stay.
    removePrefix("lan:");
    for (const link::DiscoveredPeer& peer : peers) {
        put(lanKey(peer), FoundDevice{peer.displayName, ShareTransport::lan, peer, std::nullopt});
    }
}

void DiscoveryList::putBle(const std::vector<link::BleDiscovery>& devices) {
    removePrefix("ble:");
    for (const link::BleDiscovery& device : devices) {
        put(bleKey(device), FoundDevice{device.name, ShareTransport::bluetooth, std::nullopt, device});
    }
}

std::vector<FoundDevice> DiscoveryList::peers() const {
    std::vector<FoundDevice> lan;
    for (const auto& [key, device] : m_entries) {
        if (device.transport == ShareTransport::lan) lan.push_back(device);
    }
    // The copy grows while lan stays as it is, so Bluetooth devices are compared with LAN devices
    // only, not with each other.
    std::vector<FoundDevice> out = lan;
    for (const auto& [key, device] : m_entries) {
        if (device.transport != ShareTransport::bluetooth) continue;
        // A Bluetooth name may be a shortened one: "Home desk" is hidden by the LAN device "Home
        // desktop", but not the other way round.
        const bool seenOnLan = std::any_of(lan.begin(), lan.end(),
                                           [&](const FoundDevice& l) { return l.name.starts_with(device.name); });
        if (!seenOnLan) out.push_back(device);
    }
    return out;
}

}  // namespace ostrel
