/*
 * Supplies a storage that has no biometric protection behind it: it reports no support, yet still
 * opens entries, so the failure surfaces as an exception once an entry is used.
 */
#include "crypto/hardware/biometric_storage.h"

namespace ostrel::crypto {

namespace {

class UnsupportedEntry : public BiometricEntry {
public:
    std::optional<SecureBytes> read() override { throw BiometricStorageUnsupported(); }
    void write(ByteView) override { throw BiometricStorageUnsupported(); }
    void remove() override { throw BiometricStorageUnsupported(); }
};

class UnsupportedStorage : public BiometricStorage {
public:
    BiometricCapability canAuthenticate() override { return BiometricCapability::unsupported; }
    std::unique_ptr<BiometricEntry> open(std::string_view, const BiometricEntryOptions&) override {
        // The name and options are ignored, since the entry keeps no state.
        return std::make_unique<UnsupportedEntry>();
    }
};

}  // namespace

std::unique_ptr<BiometricStorage> makePlatformBiometricStorage() { return std::make_unique<UnsupportedStorage>(); }

}  // namespace ostrel::crypto
