#pragma once

#include <memory>
#include <string>

#include <SQLiteCpp/Statement.h>

#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "crypto/primitives/default_crypto_backend.h"
#include "crypto/primitives/secure_bytes.h"
#include "tests/support/temp_dir.h"

namespace ostrel::test {

// A real vault database and media folder in a fresh temporary folder, with nodes made
// by plain rows (the media table only needs them to exist).
struct MediaFixture {
    TempDir dir;
    crypto::DefaultCryptoBackend backend;
    std::unique_ptr<OstrelDatabase> db = OstrelDatabase::open(dir.path());
    EncryptedFileStore files{dir / "media", backend};
    MediaRepository repository{*db, files, backend};

    crypto::SecureBytes newKey() { return crypto::SecureBytes(backend.randomBytes(32)); }

    void addNode(const std::string& id) {
        SQLite::Statement insert(db->connection(), "INSERT INTO nodes (id, payload) VALUES (?, x'00')");
        insert.bind(1, id);
        insert.exec();
    }

    Bytes pattern(std::size_t n, std::uint8_t seed = 7) {
        Bytes out(n);
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed + (i >> 16));
        return out;
    }
};

}  // namespace ostrel::test
