// An encrypted media file as it lies in the media folder, which media sync fills with a
// peer's bytes: opening it walks its chunk table from disk and reading authenticates each
// chunk. Any file is refused with DecryptionFailure or read; nothing else happens.
// fuzz-sources: application/data/media/media_file_reader.cpp
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "application/data/media/media_file_reader.h"
#include "crypto/primitives/crypto_errors.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "fuzz/fuzz_support.h"

using namespace ostrel;

namespace {

// A file in a folder of its own, removed when the program ends.
struct Scratch {
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("ostrel-fuzz-media-" + std::to_string(::getpid()));
    Scratch() { std::filesystem::create_directories(folder); }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    static crypto::DefaultCryptoBackend backend;
    const std::filesystem::path file = scratch.folder / "media";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        MediaFileReader reader(backend, file, "0123456789abcdef0123456789abcdef",
                               crypto::SecureBytes(Bytes(32, 7)));
        if (reader.chunkCount() == 0) std::abort();
        (void)reader.length();
        (void)reader.chunk(0);
    } catch (const crypto::DecryptionFailure&) {
    }
    return 0;
}
