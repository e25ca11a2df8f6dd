/*
 * Checks Argon2id cost settings and converts them to and from JSON. Parsing proves only that the
 * three numbers are present and fit an int; the cost limits are a separate step, so parameters
 * read from a stored header need validate() before they are used.
 */
#include "crypto/model/kdf_params.h"

#include "crypto/common/json_int64.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel::crypto {

void KdfParams::validate() const {
    // Floors and ceilings are inclusive: 19456 KiB passes, 19455 does not.
    if (memoryKib < kMemoryFloorKib) {
        throw InvalidParametersError("Argon2id memory " + std::to_string(memoryKib) +
                                     " KiB is below the floor of " + std::to_string(kMemoryFloorKib) + " KiB");
    }
    if (memoryKib > kMemoryCeilingKib) {
        throw InvalidParametersError("Argon2id memory " + std::to_string(memoryKib) +
                                     " KiB is above the ceiling of " + std::to_string(kMemoryCeilingKib) + " KiB");
    }
    if (iterations < kIterationsFloor) {
        throw InvalidParametersError("Argon2id iterations " + std::to_string(iterations) +
                                     " is below the floor of " + std::to_string(kIterationsFloor));
    }
    if (iterations > kIterationsCeiling) {
        throw InvalidParametersError("Argon2id iterations " + std::to_string(iterations) +
                                     " is above the ceiling of " + std::to_string(kIterationsCeiling));
    }
    if (parallelism < 1) throw InvalidParametersError("Argon2id parallelism must be at least 1");
    if (parallelism > kParallelismCeiling) {
        throw InvalidParametersError("Argon2id parallelism " + std::to_string(parallelism) +
                                     " is above the ceiling of " + std::to_string(kParallelismCeiling));
    }
}

nlohmann::ordered_json KdfParams::toJson() const {
    nlohmann::ordered_json j;
    // ordered_json keeps insertion order, so these assignments fix the order of the keys in the
    // output.
    j["m"] = memoryKib;
    j["t"] = iterations;
    j["p"] = parallelism;
    return j;
}

KdfParams KdfParams::fromJson(const nlohmann::ordered_json& json) {
    auto field = [&](const char* key) {
        // Anything but an object counts as lacking the key and ends in the same error.
        const auto it = json.is_object() ? json.find(key) : json.end();
        const std::optional<std::int64_t> v = it == json.end() ? std::nullopt : jsonInt64(*it);
        if (!v) throw MalformedRecordError(std::string("KDF parameters lack an integer \"") + key + "\"");
        // Checked while still 64 bits wide: narrowed first, 4294967298 would turn into 2 and look
        // like a valid iteration count.
        if (*v < 0 || *v > INT32_MAX) throw MalformedRecordError(std::string("KDF parameter \"") + key + "\" is out of range");
        return static_cast<int>(*v);
    };
    // Braces evaluate left to right, so with several bad fields the error names m before t before
    // p.
    return KdfParams{field("m"), field("t"), field("p")};
}

std::string KdfParams::toString() const {
    return "KdfParams(m=" + std::to_string(memoryKib) + " KiB, t=" + std::to_string(iterations) +
           ", p=" + std::to_string(parallelism) + ")";
}

}  // namespace ostrel::crypto
