#pragma once

#include <filesystem>

namespace ostrel {

// The folder of encrypted media files.
class EncryptedFileStore {
public:
    virtual ~EncryptedFileStore() = default;
    // The folder it keeps its files in; it need not exist yet.
    virtual const std::filesystem::path& directory() const = 0;
};

}  // namespace ostrel
