// The sealed records of the vault as they come out of their boxes: node payloads (with
// their child references), identity payloads, grant metadata and the vault header. Each
// reads, or fails with one of the errors its callers expect; what reads writes out again
// and reads back the same; a node seals and opens again to the same payload.
// This device's grant cache entries too: stored bytes read as an entry's box (sizes checked
// before anything is allocated) and as its plaintext never throw, and what reads seals and
// opens again alike.
// fuzz-sources: application/data/repositories/grant_cache.cpp
// fuzz-links: SQLiteCpp
#include <stdexcept>

#include "application/data/repositories/grant_cache.h"
#include "crypto/common/json_reader.h"
#include "crypto/hardware/hardware_secret_source.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/vault/vault_crypto.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using namespace ostrel::crypto;
using Json = nlohmann::ordered_json;

namespace {

class NoDeviceSecret : public HardwareSecretSource {
public:
    SecureBytes obtain() override { throw HardwareSecretMissing(); }
    SecureBytes create() override { throw HardwareSecretMissing(); }
    void import(const SecureBytes&) override {}
    void destroy() override {}
};

template <typename Read>
void read(Read&& body) {
    fuzz::expectOnly<MalformedRecordError, nlohmann::json::exception, std::invalid_argument>(body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DefaultCryptoBackend backend;
    static NoDeviceSecret noDevice;
    // Records are only sealed and opened here: no vault is made, so no time is read.
    static VaultCrypto crypto(backend, noDevice, [] { return std::int64_t{0}; });
    static const SecureBytes nodeKey = SecureBytes::copyOf(Bytes(32, 0x42));
    const ByteView input = fuzz::bytesOf(data, size);

    read([&] {
        const NodePayload payload = NodePayload::fromJson(parseJson<Json>(input));
        fuzz::require(payload.toSecureJson().dump() == std::string_view(payload.toJson().dump()));
        const NodeRecord sealed = crypto.sealNode("node", nodeKey, payload);
        fuzz::require(crypto.openNode(nodeKey, sealed) == payload);
    });
    read([&] {
        const IdentityPayload payload = IdentityPayload::fromJson(parseJson<SecureJson>(input));
        const IdentityPayload back = IdentityPayload::fromJson(parseJson<SecureJson>(toBytes(
            std::string_view(payload.toSecureJson().dump()))));
        fuzz::require(back.label == payload.label && back.secretKey.size() == payload.secretKey.size());
    });
    read([&] {
        const GrantMeta meta = GrantMeta::decode(input);
        fuzz::require(GrantMeta::decode(meta.encode()) == meta);
    });
    {
        static const SecureBytes cacheKey = SecureBytes::copyOf(Bytes(32, 0x17));
        GrantRecord grant;
        grant.credentialId = "credential";
        grant.nodeId = "node";
        grant.sealedMeta = Bytes(80, 0x01);
        grant.sealedKey = Bytes(80, 0x02);
        const Bytes digest = grant_cache::digestOf(backend, grant);
        fuzz::require(!grant_cache::open(backend, cacheKey, grant, digest, input));
        for (const bool content : {false, true}) {
            grant.sealedKey = content ? std::optional<Bytes>(Bytes(80, 0x02)) : std::nullopt;
            const std::optional<ostrel::grant_boxes::Opened> opened = grant_cache::decode(input, content);
            if (!opened) continue;
            const std::optional<grant_cache::Entry> entry = grant_cache::seal(backend, cacheKey, grant, *opened);
            if (!entry) continue;
            const auto back = grant_cache::open(backend, cacheKey, grant, entry->digest, entry->box);
            fuzz::require(back && back->meta == opened->meta && back->key.has_value() == content);
        }
    }
    read([&] {
        const VaultHeader header = VaultHeader::fromJson(parseJson<Json>(input));
        fuzz::require(VaultHeader::fromJson(header.toJson()).toJson() == header.toJson());
        fuzz::expectOnly<InvalidParametersError>([&] { header.kdf.validate(); });
    });
    return 0;
}
