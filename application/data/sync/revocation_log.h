#pragma once

#include <string>
#include <utility>
#include <vector>

#include "application/data/sync/device_revocation.h"

namespace ostrel {

// The removed devices, one revocation each (keyed by the base64 of the device key), in
// insertion order. JSON: the list of the revocations.
class RevocationLog {
public:
    // A later revocation of one device replaces an earlier one, in its place.
    explicit RevocationLog(const std::vector<DeviceRevocation>& revocations = {});

    std::vector<DeviceRevocation> entries() const;
    const DeviceRevocation* find(ByteView deviceKey) const;
    // False without an entry for the device (no signature checked), else the entry's validity.
    bool isRevoked(ByteView authorityPublicKey, crypto::CryptoBackend& backend, ByteView deviceKey) const;
    // Per device the earliest revocation wins (at equal times the smaller signature); an
    // existing device keeps its place.
    void merge(const RevocationLog& other);
    void add(const DeviceRevocation& revocation);
    // The same revocations in device-key order.
    RevocationLog sorted() const;

    nlohmann::ordered_json toJson() const;
    // MalformedRecordError unless a list of valid revocation objects.
    static RevocationLog fromJson(const nlohmann::json& json);

    bool operator==(const RevocationLog&) const = default;

private:
    std::vector<std::pair<std::string, DeviceRevocation>> m_entries;
};

}  // namespace ostrel
