// A stored media container: the layout check, whole-file decryption and range reads.
// Whatever the bytes, the only failure is DecryptionFailure.
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;
using namespace ostrel::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DefaultCryptoBackend backend;
    static const SecureBytes key = SecureBytes::copyOf(Bytes(32, 0x5a));
    const ByteView input = fuzz::bytesOf(data, size);
    fuzz::expectOnly<DecryptionFailure>([&] { ChunkedCipher::decrypt(backend, input, "file", key); });
    // A real container of the input as plaintext, read back in pieces chosen by the input.
    const Bytes sealed = ChunkedCipher::encrypt(backend, "file", key, input);
    fuzz::require(ChunkedCipher::decrypt(backend, sealed, "file", key) == Bytes(input.begin(), input.end()));
    fuzz::expectOnly<DecryptionFailure>([&] {
        ChunkedReader reader = ChunkedCipher::reader(backend, Bytes(input.begin(), input.end()), "file", key);
        const std::int64_t start = size > 0 ? static_cast<std::int8_t>(data[0]) : 0;
        reader.range(start, start + static_cast<std::int64_t>(size));
        reader.length();
    });
    return 0;
}
