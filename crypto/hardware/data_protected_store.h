#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/hardware/data_protection.h"

namespace ostrel::crypto {

// A small secret text under a name: the file "<name>.bin" in the keystore folder, holding
// the data-protected blob of the text's UTF-8 bytes (no header of its own).
class DataProtectedStore {
public:
    DataProtectedStore(DataProtection& protection, std::string name);

    const std::string& name() const { return m_name; }
    std::string fileName() const { return m_name + ".bin"; }

    // The stored text's bytes; nothing when the file is missing or empty or its blob cannot
    // be opened. File-system failures throw.
    std::optional<SecureBytes> read();
    // Stores the text, replacing any previous one atomically.
    void write(ByteView text);
    // Deletes the entry (its content overwritten first, best effort); nothing when missing.
    void remove();

private:
    DataProtection& m_protection;
    std::string m_name;
};

}  // namespace ostrel::crypto
