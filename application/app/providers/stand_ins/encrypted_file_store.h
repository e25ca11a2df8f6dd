#pragma once

#include "application/services/encrypted_file_store.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// Stands in for the store of encrypted media files until media attachments exist. It
// keeps its folder, which it does not create; construction has no other effect.
class StandInEncryptedFileStore final : public EncryptedFileStore {
public:
    StandInEncryptedFileStore(std::filesystem::path directory, crypto::CryptoBackend& backend)
        : m_directory(std::move(directory)), m_backend(backend) {}

    const std::filesystem::path& directory() const override { return m_directory; }

private:
    std::filesystem::path m_directory;
    crypto::CryptoBackend& m_backend;
};

}  // namespace ostrel
