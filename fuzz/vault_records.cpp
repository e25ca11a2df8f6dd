// The sealed records of the vault as they come out of their boxes: node payloads (with
// their child references), identity payloads, grant metadata and the vault header. Each
// reads, or fails with one of the errors its callers expect; what reads writes out again
// and reads back the same; a node seals and opens again to the same payload.
#include <stdexcept>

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
    static VaultCrypto crypto(backend, noDevice);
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
    read([&] {
        const VaultHeader header = VaultHeader::fromJson(parseJson<Json>(input));
        fuzz::require(VaultHeader::fromJson(header.toJson()).toJson() == header.toJson());
        fuzz::expectOnly<InvalidParametersError>([&] { header.kdf.validate(); });
    });
    return 0;
}
