// A padded record as it comes out of a sealed box: unpad never reads past the blob and
// fails only with MalformedRecordError; padding anything and unpadding gives it back.
#include "crypto/model/blob_padding.h"
#include "crypto/primitives/crypto_errors.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using namespace ostrel::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input = fuzz::bytesOf(data, size);
    fuzz::expectOnly<MalformedRecordError>([&] {
        const ByteView inner = BlobPadding::unpad(input);
        fuzz::require(inner.data() >= input.data() && inner.data() + inner.size() <= input.data() + input.size());
    });
    const Bytes padded = BlobPadding::pad(input);
    fuzz::require(padded.size() == BlobPadding::bucketFor(size));
    const ByteView back = BlobPadding::unpad(padded);
    fuzz::require(Bytes(back.begin(), back.end()) == Bytes(input.begin(), input.end()));
    return 0;
}
