/*
 * Holds at most one revocation per device in a vector of pairs, searched linearly by the base64
 * text of the device key. Two rules decide between revocations of one device: construction lets
 * the last one given win, while merging goes by time and signature. Adding runs through merging,
 * and reading JSON runs through construction. Equality compares the vectors in order, so two logs
 * with the same entries in different order are equal only after both are sorted.
 */
#include "application/data/sync/revocation_log.h"

#include <algorithm>

#include "crypto/common/base64.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

RevocationLog::RevocationLog(const std::vector<DeviceRevocation>& revocations) {
    for (const DeviceRevocation& revocation : revocations) {
        const std::string key = crypto::toBase64(revocation.deviceKey);
        const auto at = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
        if (at == m_entries.end()) m_entries.emplace_back(key, revocation);
        else at->second = revocation;
    }
}

std::vector<DeviceRevocation> RevocationLog::entries() const {
    std::vector<DeviceRevocation> out;
    out.reserve(m_entries.size());
    for (const auto& [key, revocation] : m_entries) out.push_back(revocation);
    return out;
}

// The pointer leads into the log's own vector, so adding, merging or assigning to the log can
// invalidate it.
const DeviceRevocation* RevocationLog::find(ByteView deviceKey) const {
    const std::string key = crypto::toBase64(deviceKey);
    for (const auto& [held, revocation] : m_entries) {
        if (held == key) return &revocation;
    }
    return nullptr;
}

bool RevocationLog::isRevoked(ByteView authorityPublicKey, crypto::CryptoBackend& backend, ByteView deviceKey) const {
    const DeviceRevocation* revocation = find(deviceKey);
    return revocation != nullptr && revocation->isValid(backend, authorityPublicKey);
}

void RevocationLog::merge(const RevocationLog& other) {
    for (const auto& entry : other.m_entries) {
        const std::string& key = entry.first;
        const DeviceRevocation& incoming = entry.second;
        // With a held time of 200, an incoming 100 replaces the entry and an incoming 300 is
        // dropped.
        const auto at = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.first == key; });
        if (at == m_entries.end()) m_entries.emplace_back(key, incoming);
        // Equal times: the smaller signature, so that both sides keep the same one.
        else if (incoming.time < at->second.time ||
                 (incoming.time == at->second.time && incoming.signature < at->second.signature)) {
            at->second = incoming;
        }
    }
}

void RevocationLog::add(const DeviceRevocation& revocation) {
    merge(RevocationLog({revocation}));
}

RevocationLog RevocationLog::sorted() const {
    RevocationLog out = *this;
    // Compares base64 text, whose order can differ from that of the raw bytes. Keys are unique, so
    // the unstable sort still has one possible result.
    std::sort(out.m_entries.begin(), out.m_entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

nlohmann::ordered_json RevocationLog::toJson() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [key, revocation] : m_entries) list.push_back(revocation.toJson());
    return list;
}

RevocationLog RevocationLog::fromJson(const nlohmann::json& json) {
    if (!json.is_array()) throw crypto::MalformedRecordError("revocation log is not a list");
    std::vector<DeviceRevocation> revocations;
    // An entry that throws abandons the whole list. For a device listed twice, the constructor
    // keeps the later entry, whichever time is earlier.
    for (const nlohmann::json& entry : json) revocations.push_back(DeviceRevocation::fromJson(entry));
    return RevocationLog(revocations);
}

}  // namespace ostrel
