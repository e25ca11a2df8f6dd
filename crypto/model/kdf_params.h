#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel::crypto {

// Argon2id parameters. Every vault uses the floors below, and validate() refuses
// anything weaker, so a stored header can never silently weaken the vault. It refuses
// absurd values too: a header can come from a peer, and one asking for gigabytes, hours
// or thousands of threads would exhaust the device or hang every unlock. The ceilings
// are far above what any vault needs (the defaults cost about 40 ms here; the ceilings
// together about fifteen seconds on one core).
struct KdfParams {
    static constexpr int kMemoryFloorKib = 19456;
    static constexpr int kIterationsFloor = 2;
    static constexpr int kMemoryCeilingKib = 1048576;  // 1 GiB
    static constexpr int kIterationsCeiling = 16;
    static constexpr int kParallelismCeiling = 8;

    int memoryKib = kMemoryFloorKib;
    int iterations = kIterationsFloor;
    int parallelism = 1;

    // The parameters of every vault this program creates.
    static KdfParams vaultDefaults() { return KdfParams{}; }

    // Throws InvalidParametersError; memory, then iterations, then parallelism, each its
    // floor before its ceiling.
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
