// The round messages of a sync session ("r1"/"r2" roots with bucket hashes, in JSON or
// binary, "m1"/"m2" manifests), as a peer may send them: never a failure, at most nothing
// read, and a root or manifest read back from its own encoding is the same.
// fuzz-sources: application/data/sync/sync_messages.cpp application/data/sync/sync_manifest.cpp
// fuzz-sources: application/data/merge/utf16_order.cpp application/data/sync/diff_codec.cpp
// fuzz-links: PkgConfig::zlib
#include "application/data/sync/sync_messages.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input = fuzz::bytesOf(data, size);
    // Whatever reads as a root reads the same from either form written back.
    if (const auto root = sync_messages::decodeRoot(input)) {
        for (bool binary : {false, true}) {
            const auto again = sync_messages::decodeRoot(sync_messages::encodeRoot(*root, binary));
            fuzz::require(again && again->root == root->root && again->hlc.value_or(0) == root->hlc.value_or(0) &&
                          again->buckets == root->buckets && again->digest == root->digest &&
                          again->reads == root->reads && again->media == root->media &&
                          again->since.has_value() == root->since.has_value() &&
                          again->cells.has_value() == root->cells.has_value());
        }
    }
    if (const auto manifest = sync_messages::decodeManifest(input)) {
        const auto again = sync_messages::decodeManifest(
            sync_messages::encodeManifest(manifest->manifest, manifest->hlc.value_or(0), manifest->cells));
        fuzz::require(again && again->manifest.entries() == manifest->manifest.entries() &&
                      again->cells == manifest->cells);
    }
    return 0;
}
