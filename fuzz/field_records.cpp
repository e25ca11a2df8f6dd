// What a node's field and history lists hold once its payload is open: secret fields and
// per-item history entries. Each reads or fails with the JSON library's error; what reads
// writes out and reads back the same.
#include "crypto/common/json_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "domain/entities/history_entry.h"
#include "domain/entities/secret_field.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using Json = nlohmann::ordered_json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<Json> json;
    fuzz::expectOnly<crypto::MalformedRecordError, nlohmann::json::exception>(
        [&] { json = crypto::parseJson<Json>(fuzz::bytesOf(data, size)); });
    if (!json) return 0;
    fuzz::expectOnly<nlohmann::json::exception>([&] {
        const domain::SecretField field = domain::SecretField::fromJson(*json);
        fuzz::require(domain::SecretField::fromJson(field.toJson()).toJson() == field.toJson());
    });
    fuzz::expectOnly<nlohmann::json::exception, std::invalid_argument>([&] {
        const domain::HistoryEntry entry = domain::HistoryEntry::fromJson(*json);
        fuzz::require(domain::HistoryEntry::fromJson(entry.toJson()).toJson() == entry.toJson());
    });
    return 0;
}
