#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::crypto {

// Argon2id parameters. Every vault uses the floors below, and validate() refuses
// anything weaker, so a stored header can never silently weaken the vault.
struct KdfParams {
    static constexpr int kMemoryFloorKib = 19456;
    static constexpr int kIterationsFloor = 2;

    int memoryKib = kMemoryFloorKib;
    int iterations = kIterationsFloor;
    int parallelism = 1;

    // The parameters of every vault this program creates.
    static KdfParams vaultDefaults() { return KdfParams{}; }

    // Throws InvalidParametersError; memory, then iterations, then parallelism.
    void validate() const;
    // {"m": memoryKib, "t": iterations, "p": parallelism}
    nlohmann::ordered_json toJson() const;
    // Strict: the three keys as integers, else MalformedRecordError. Does not validate.
    static KdfParams fromJson(const nlohmann::ordered_json& json);
    // "KdfParams(m=<memoryKib> KiB, t=<iterations>, p=<parallelism>)"
    std::string toString() const;

    bool operator==(const KdfParams&) const = default;
};

}  // namespace ostrel::crypto

template <>
struct std::hash<ostrel::crypto::KdfParams> {
    std::size_t operator()(const ostrel::crypto::KdfParams& p) const noexcept {
        std::size_t h = std::hash<int>{}(p.memoryKib);
        h = h * 31 + std::hash<int>{}(p.iterations);
        return h * 31 + std::hash<int>{}(p.parallelism);
    }
};
