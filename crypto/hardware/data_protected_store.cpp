#include "crypto/hardware/data_protected_store.h"

namespace ostrel::crypto {

DataProtectedStore::DataProtectedStore(DataProtection& protection, std::string name)
    : m_protection(protection), m_name(std::move(name)) {}

std::optional<SecureBytes> DataProtectedStore::read() {
    const std::optional<Bytes> blob = m_protection.folder().read(fileName());
    if (!blob || blob->empty()) return std::nullopt;
    return m_protection.unprotect(*blob);
}

void DataProtectedStore::write(ByteView text) { m_protection.folder().write(fileName(), m_protection.protect(text)); }

void DataProtectedStore::remove() { m_protection.folder().remove(fileName()); }

}  // namespace ostrel::crypto
