// What a peer sends in a media exchange as JSON (the inventory of its attachments and a
// request for one): refused with an error or read completely, and an inventory read back
// from its own bytes is the same.
// fuzz-sources: application/data/sync/media_inventory.cpp application/data/sync/sync_manifest.cpp
// fuzz-sources: application/data/merge/utf16_order.cpp
#include <nlohmann/json.hpp>

#include "application/data/sync/media_inventory.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input = fuzz::bytesOf(data, size);
    fuzz::expectOnly<std::runtime_error, nlohmann::json::exception, std::invalid_argument>([&] {
        const std::vector<MediaAttachment> rows = media_inventory::decode(input);
        fuzz::require(media_inventory::decode(media_inventory::encode(rows)) == rows);
    });
    fuzz::expectOnly<std::runtime_error, nlohmann::json::exception>([&] {
        const media_inventory::Want want = media_inventory::decodeWant(input);
        const media_inventory::Want again = media_inventory::decodeWant(media_inventory::encodeWant(want));
        fuzz::require(again.id == want.id && again.have == want.have);
    });
    return 0;
}
