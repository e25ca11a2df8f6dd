#pragma once

#include "application/services/media_repository.h"

namespace ostrel {

class EncryptedFileStore;
class OstrelDatabase;

namespace crypto {
class CryptoBackend;
}

// Stands in for the media table and its files until media attachments exist;
// construction has no other effect.
class StandInMediaRepository final : public MediaRepository {
public:
    StandInMediaRepository(OstrelDatabase& database, EncryptedFileStore& files,
                           crypto::CryptoBackend& backend)
        : m_database(database), m_files(files), m_backend(backend) {}

private:
    OstrelDatabase& m_database;
    EncryptedFileStore& m_files;
    crypto::CryptoBackend& m_backend;
};

}  // namespace ostrel
