#include "crypto/hardware/data_protected_store.h"

#include <exception>

namespace ostrel::crypto {

DataProtectedStore::DataProtectedStore(DataProtection& protection, std::string name)
    : m_protection(protection), m_name(std::move(name)) {}

std::optional<SecureBytes> DataProtectedStore::read() {
    const std::optional<Bytes> blob = m_protection.folder().read(fileName());
    if (!blob || blob->empty()) return std::nullopt;
    std::optional<DataProtection::Unprotected> opened = m_protection.unprotect(*blob, m_name);
    if (!opened) return std::nullopt;
    if (opened->resealNeeded) {
        // Sealed before entries were bound to their names: bound from now on. Best effort,
        // the entry reads the same either way.
        try {
            write(opened->plain.bytes());
        } catch (const std::exception&) {
            // Best effort: the entry reads the same, and the next read reseals it again.
        }
    }
    return std::move(opened->plain);
}

void DataProtectedStore::write(ByteView text) {
    m_protection.folder().write(fileName(), m_protection.protect(text, m_name));
}

void DataProtectedStore::remove() { m_protection.folder().remove(fileName()); }

}  // namespace ostrel::crypto
