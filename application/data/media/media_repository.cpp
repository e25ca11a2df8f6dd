/*
 * Keeps the media table's rows in step with the encrypted files they name, and moves file keys
 * from one node key to another. An attachment is written by a worker job that seals the file, and
 * its row is inserted back in the awaiting coroutine, so for a while the file exists with no row;
 * m_writing marks that time and makes the sweep hold off. Reads go the other way: fromRow turns a
 * row into a MediaAttachment, whose stored part and a node key copy then go to a job that opens
 * the file. Re-keying changes only the wrapped_key column, through two free functions shared by
 * MediaRepository and RowKeyRewrapper. Transfers not yet finished are noted in the settings table,
 * which the sweep also consults before it deletes.
 */
#include "application/data/media/media_repository.h"

#include <SQLiteCpp/Statement.h>

#include <memory>
#include <set>
#include <stdexcept>

#include "application/core/log_categories.h"
#include "application/data/database/ostrel_database.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_file_reader.h"
#include "common/current_failure.h"
#include "crypto/common/scope_exit.h"
#include "crypto/model/aad.h"
#include "crypto/model/ids.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

namespace {

// The order here is the order of the bind numbers in insert, so a new column needs a place in this
// list, one more question mark, a bind there and a read in fromRow.
constexpr const char* kColumns = "id, node_id, field_id, mime, byte_length, wrapped_key, file_name, waveform";

// A text column's value, or none when the row holds another type there.
std::optional<std::string> textColumn(SQLite::Statement& row, const char* name) {
    const SQLite::Column column = row.getColumn(name);
    if (!column.isText()) return std::nullopt;
    return column.getString();
}

// Copies the bytes out, because SQLite's pointer holds only until the statement steps on or is
// reset. An empty blob comes as a null pointer with length 0, which gives an empty Bytes.
Bytes blobOf(const SQLite::Column& column) {
    const auto* data = static_cast<const std::uint8_t*>(column.getBlob());
    return Bytes(data, data + column.getBytes());
}

// Keeps the count of attachments whose file exists before their row does.
struct Writing {
    // A plain int is enough as long as the count is touched on the event-loop thread alone; worker
    // jobs must not make one of these.
    explicit Writing(int& count) : m_count(count) { ++m_count; }
    ~Writing() { --m_count; }
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;
    int& m_count;
};

// A re-keyed node's attachments: each file key the old node key unwraps, wrapped under the
// new one. The files are not read; a wrapping the old key does not open is left out.
std::vector<MediaKeyRewrapper::Rewrapped> rewrapRows(OstrelDatabase& db, crypto::CryptoBackend& backend,
                                                     const std::string& nodeId, const crypto::SecureBytes& oldKey,
                                                     const crypto::SecureBytes& newKey) {
    SQLite::Statement query(db.connection(), "SELECT id, mime, wrapped_key FROM media WHERE node_id = ? ORDER BY rowid");
    query.bind(1, nodeId);
    std::vector<MediaKeyRewrapper::Rewrapped> out;
    while (query.executeStep()) {
        const SQLite::Column blob = query.getColumn(2);
        // A NULL or text value has nothing to unwrap, so the row is passed over and the other
        // attachments still get their new wrapping.
        if (!blob.isBlob()) continue;
        const Bytes wrapped = blobOf(blob);
        const std::string mediaId = query.getColumn(0).getString();
        // The wrapping is bound to the media id and the mime type, and the same value serves to
        // open and to seal again. Changing either column later without wrapping anew would make
        // the key impossible to open.
        const Bytes aad = crypto::Aad::mediaKey(mediaId, query.getColumn(1).getString());
        crypto::SecureBytes fileKey;
        try {
            fileKey = crypto::SecureBytes::take(backend.aeadDecrypt(wrapped, oldKey, aad));
        } catch (const crypto::DecryptionFailure&) {
            // The row keeps its stored wrapping, since storeRows updates only the ids returned
            // here. With rows m1, m2 and m3, where m2 does not open under the old key, the result
            // holds m1 and m3.
            continue;
        }
        // Runs at the end of each pass, also when sealing under the new key throws, so no bare
        // file key outlives its own row's turn.
        crypto::ScopeExit destroyFileKey([&] { fileKey.destroy(); });
        out.push_back({mediaId, backend.aeadEncrypt(fileKey.bytes(), newKey, aad, std::nullopt)});
    }
    return out;
}

// Opens no transaction of its own. Without one around the call, a failure halfway would leave the
// first rows under the new node key and the rest under the old one.
void storeRows(OstrelDatabase& db, const std::vector<MediaKeyRewrapper::Rewrapped>& keys) {
    if (keys.empty()) return;
    SQLite::Statement update(db.connection(), "UPDATE media SET wrapped_key = ? WHERE id = ?");
    for (const MediaKeyRewrapper::Rewrapped& key : keys) {
        // SQLite refuses new values on a statement that has been stepped and not reset, so this
        // has to come before the binds.
        update.reset();
        update.bind(1, key.wrappedKey.data(), static_cast<int>(key.wrappedKey.size()));
        update.bind(2, key.mediaId);
        // An id whose row has gone meanwhile matches nothing and is no error.
        update.exec();
    }
}

// Does the re-wrapping with no file store at hand. It keeps references only, so the database and
// the backend must outlive it.
class RowKeyRewrapper final : public MediaKeyRewrapper {
public:
    RowKeyRewrapper(OstrelDatabase& db, crypto::CryptoBackend& backend) : m_db(db), m_backend(backend) {}
    std::vector<Rewrapped> rewrap(const std::string& nodeId, const crypto::SecureBytes& oldKey,
                                  const crypto::SecureBytes& newKey) override {
        return rewrapRows(m_db, m_backend, nodeId, oldKey, newKey);
    }
    void store(const std::vector<Rewrapped>& keys) override { storeRows(m_db, keys); }

private:
    OstrelDatabase& m_db;
    crypto::CryptoBackend& m_backend;
};

}  // namespace

MediaRepository::MediaRepository(OstrelDatabase& database, EncryptedFileStore& files, crypto::CryptoBackend& backend)
    : m_db(database), m_files(files), m_backend(backend) {}

// Columns are found by name, so their order in the query does not matter, but all eight must be
// selected: asking for an absent one throws.
std::optional<MediaAttachment> MediaRepository::fromRow(SQLite::Statement& row) {
    // Every column is of the type its writer stores, whatever wrote it; a value of another
    // type (a damaged or hand-edited row) loses that attachment (no key, no file) or its
    // waveform alone, never the node's other attachments or a listing of all of them.
    const SQLite::Column key = row.getColumn("wrapped_key");
    const SQLite::Column length = row.getColumn("byte_length");
    if (!key.isBlob() || !length.isInteger()) return std::nullopt;
    std::optional<std::string> id = textColumn(row, "id");
    std::optional<std::string> nodeId = textColumn(row, "node_id");
    std::optional<std::string> fieldId = textColumn(row, "field_id");
    std::optional<std::string> mime = textColumn(row, "mime");
    std::optional<std::string> fileName = textColumn(row, "file_name");
    if (!id || !nodeId || !fieldId || !mime || !fileName) return std::nullopt;
    MediaAttachment media;
    media.id = std::move(*id);
    media.nodeId = std::move(*nodeId);
    media.fieldId = std::move(*fieldId);
    media.mime = std::move(*mime);
    media.byteLength = length.getInt64();
    media.fileName = std::move(*fileName);
    media.wrappedKey = blobOf(key);
    const SQLite::Column waveform = row.getColumn("waveform");
    // A NULL here is the normal case of an attachment stored with no waveform.
    if (waveform.isBlob()) media.waveform = blobOf(waveform);
    return media;
}

// Pass a null bind for a query without a parameter. The rows are gathered before returning, so no
// statement stays open, and the list is shorter than the row count when fromRow rejects some.
std::vector<MediaAttachment> MediaRepository::select(const char* sql, const std::string* bind) {
    SQLite::Statement query(m_db.connection(), sql);
    if (bind) query.bind(1, *bind);
    std::vector<MediaAttachment> out;
    while (query.executeStep()) {
        if (std::optional<MediaAttachment> media = fromRow(query)) out.push_back(std::move(*media));
    }
    return out;
}

// The verb decides what happens when the id is already taken: a plain INSERT throws, while INSERT
// OR REPLACE puts the new row in place of the old. It is pasted into the SQL text, so it must stay
// a constant of the program.
void MediaRepository::insert(const char* verb, const MediaAttachment& media) {
    SQLite::Statement statement(m_db.connection(),
                                std::string(verb) + " INTO media (" + kColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    statement.bind(1, media.id);
    statement.bind(2, media.nodeId);
    statement.bind(3, media.fieldId);
    statement.bind(4, media.mime);
    statement.bind(5, static_cast<int64_t>(media.byteLength));
    statement.bind(6, media.wrappedKey.data(), static_cast<int>(media.wrappedKey.size()));
    statement.bind(7, media.fileName);
    if (media.waveform) {
        statement.bind(8, media.waveform->data(), static_cast<int>(media.waveform->size()));
    } else {
        // The bind without a value stores NULL, which fromRow reads back as no waveform.
        statement.bind(8);
    }
    statement.exec();
}

QCoro::Task<MediaAttachment> MediaRepository::attach(std::string nodeId, std::string fieldId, std::string mime,
                                                     const crypto::SecureBytes& nodeKey, Bytes plaintext,
                                                     std::optional<Bytes> waveform) {
    // Lives in the coroutine's frame, so the count stays raised across the co_await and until the
    // row is in or the attempt has failed.
    Writing writing(m_writing);
    // Chosen before the file is written, because the file is sealed under this id and the row must
    // carry the same one.
    const std::string id = crypto::Ids::generate(m_backend);
    // The worker owns what it touches: the plaintext (moved, not copied) and a copy of the
    // node key, which the caller's cache may drop while the file is being written.
    auto key = std::make_shared<crypto::SecureBytes>(nodeKey.clone());
    auto text = std::make_shared<Bytes>(std::move(plaintext));
    EncryptedFileStore* files = &m_files;
    auto job = [files, id, mime, key, text](const CancelToken&) mutable {
        // Runs on the worker when the store call returns or throws. Swapping with an empty Bytes
        // gives the plaintext's memory back at once, where clear() would keep the capacity for as
        // long as the job object lives.
        crypto::ScopeExit release([&] {
            key->destroy();
            Bytes().swap(*text);
        });
        return files->store(id, mime, *key, *text);
    };
    QCoro::Task<StoredMedia> storing = m_jobs.run(std::move(job));
    StoredMedia stored = co_await std::move(storing);
    MediaAttachment media{stored.id,          std::move(nodeId),           std::move(fieldId),  stored.mime,
                          stored.byteLength, stored.fileName, stored.wrappedKey, std::move(waveform)};
    try {
        insert("INSERT", media);
    } catch (...) {
        // Nothing would ever name the file again.
        try {
            m_files.remove(media.fileName);
        } catch (const std::exception&) {
            qCWarning(lcMedia, "removing the file of an attachment that was not stored failed: %s",
                      currentFailure().c_str());
        }
        // Passes on the insert's own exception: the removal's failure was caught and logged above,
        // so it does not take its place.
        throw;
    }
    co_return media;
}

// The container is decrypted on the calling thread before the first suspension, so the container
// view and the carried key are needed only until then. A DecryptionFailure leaves before any file
// or row is made. The sender's id serves only to open the container; attach picks a new one.
QCoro::Task<MediaAttachment> MediaRepository::attachFromBundle(ByteView container, std::string sourceMediaId,
                                                               const crypto::SecureBytes& carriedKey,
                                                               std::string nodeId, std::string fieldId,
                                                               std::string mime, const crypto::SecureBytes& nodeKey,
                                                               std::optional<Bytes> waveform) {
    Bytes plaintext = crypto::ChunkedCipher::decrypt(m_backend, container, sourceMediaId, carriedKey);
    QCoro::Task<MediaAttachment> attaching =
        attach(std::move(nodeId), std::move(fieldId), std::move(mime), nodeKey, std::move(plaintext),
               std::move(waveform));
    MediaAttachment media = co_await std::move(attaching);
    co_return media;
}

QCoro::Task<Bytes> MediaRepository::read(const MediaAttachment& media, const crypto::SecureBytes& nodeKey) {
    auto key = std::make_shared<crypto::SecureBytes>(nodeKey.clone());
    EncryptedFileStore* files = &m_files;
    // The job captures the stored part by value and its own key copy, so neither the attachment
    // nor the caller's key has to last until the worker gets to it.
    auto job = [files, stored = media.stored(), key](const CancelToken&) {
        crypto::ScopeExit release([&] { key->destroy(); });
        return files->read(stored, *key);
    };
    QCoro::Task<Bytes> reading = m_jobs.run(std::move(job));
    Bytes plain = co_await std::move(reading);
    co_return plain;
}

QCoro::Task<std::unique_ptr<MediaFileReader>> MediaRepository::openReader(const MediaAttachment& media,
                                                                          const crypto::SecureBytes& nodeKey) {
    auto key = std::make_shared<crypto::SecureBytes>(nodeKey.clone());
    EncryptedFileStore* files = &m_files;
    auto job = [files, stored = media.stored(), key](const CancelToken&) {
        // This copy of the node key is destroyed as soon as the reader is made or has failed to
        // open, not when the reader goes.
        crypto::ScopeExit release([&] { key->destroy(); });
        return files->openReader(stored, *key);
    };
    QCoro::Task<std::unique_ptr<MediaFileReader>> opening = m_jobs.run(std::move(job));
    std::unique_ptr<MediaFileReader> reader = co_await std::move(opening);
    co_return reader;
}

std::optional<MediaAttachment> MediaRepository::forField(const std::string& nodeId, const std::string& fieldId,
                                                         const std::optional<std::string>& fieldMediaId) {
    // The comparison yields 1 for the field's own media id and 0 otherwise, so sorting it
    // downwards puts that row first. With ids a1, b2 and c3 and b2 named, the order is b2, a1, c3;
    // when the named id matches no row, it is a1, b2, c3.
    SQLite::Statement query(m_db.connection(),
                            "SELECT * FROM media WHERE node_id = ? AND field_id = ? ORDER BY (id = ?) DESC, id");
    query.bind(1, nodeId);
    query.bind(2, fieldId);
    query.bind(3, fieldMediaId.value_or(std::string()));
    // A damaged row is passed over: the next one of the field, if any, is shown.
    while (query.executeStep()) {
        if (std::optional<MediaAttachment> media = fromRow(query)) return media;
    }
    return std::nullopt;
}

std::vector<MediaAttachment> MediaRepository::forNode(const std::string& nodeId) {
    return select("SELECT * FROM media WHERE node_id = ? ORDER BY id", &nodeId);
}

std::vector<MediaAttachment> MediaRepository::all() { return select("SELECT * FROM media ORDER BY id", nullptr); }

// If the delete throws, the file is untouched. If wiping the file fails, it is left without a row
// and a later sweep can take it; the reverse order could leave a row that names a missing file.
void MediaRepository::remove(const MediaAttachment& media) {
    SQLite::Statement statement(m_db.connection(), "DELETE FROM media WHERE id = ?");
    statement.bind(1, media.id);
    statement.exec();
    m_files.remove(media.fileName);
}

// Writes the row alone and takes the wrapped key as it comes. When the replaced row named another
// file, that file stays on disk until a sweep.
void MediaRepository::importSyncedMedia(const MediaAttachment& media) { insert("INSERT OR REPLACE", media); }

// Only the id decides whether an attachment is known, so a row that fromRow would reject still
// counts. If m1 is stored here, m2 belongs to a node not present and m3 is new with its node
// present, the result is m3. Nothing is inserted.
std::vector<MediaAttachment> MediaRepository::missingFrom(const std::vector<MediaAttachment>& theirs) {
    SQLite::Statement known(m_db.connection(), "SELECT 1 FROM media WHERE id = ?");
    SQLite::Statement node(m_db.connection(), "SELECT 1 FROM nodes WHERE id = ?");
    std::vector<MediaAttachment> out;
    for (const MediaAttachment& media : theirs) {
        known.reset();
        known.bind(1, media.id);
        if (known.executeStep()) continue;
        node.reset();
        node.bind(1, media.nodeId);
        if (node.executeStep()) out.push_back(media);
    }
    return out;
}

// The entry, under a key such as media.pending.m1, is what protects a partly received file from
// the sweep while no row names it.
void MediaRepository::recordPending(const std::string& mediaId, const std::string& fileName) {
    SQLite::Statement statement(m_db.connection(), "INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)");
    statement.bind(1, kPendingPrefix + mediaId);
    statement.bind(2, fileName);
    statement.exec();
}

std::optional<std::string> MediaRepository::pendingFileName(const std::string& mediaId) {
    SQLite::Statement query(m_db.connection(), "SELECT value FROM settings WHERE key = ?");
    query.bind(1, kPendingPrefix + mediaId);
    if (!query.executeStep()) return std::nullopt;
    return query.getColumn(0).getString();
}

// After this only a media row keeps the file, so import the row first; a sweep between the two
// steps would otherwise delete it.
void MediaRepository::clearPending(const std::string& mediaId) {
    SQLite::Statement statement(m_db.connection(), "DELETE FROM settings WHERE key = ?");
    statement.bind(1, kPendingPrefix + mediaId);
    statement.exec();
}

// Only reads and computes; the new wrappings take effect once they are passed to store.
std::vector<MediaKeyRewrapper::Rewrapped> MediaRepository::rewrap(const std::string& nodeId,
                                                                  const crypto::SecureBytes& oldKey,
                                                                  const crypto::SecureBytes& newKey) {
    return rewrapRows(m_db, m_backend, nodeId, oldKey, newKey);
}

void MediaRepository::store(const std::vector<Rewrapped>& keys) { storeRows(m_db, keys); }

std::unique_ptr<MediaKeyRewrapper> MediaRepository::rowKeyRewrapper(OstrelDatabase& database,
                                                                    crypto::CryptoBackend& backend) {
    return std::make_unique<RowKeyRewrapper>(database, backend);
}

int MediaRepository::sweepUnreferencedFiles() {
    // A file being attached has no row yet and would look unreferenced. The 0 returned here
    // therefore means either nothing to sweep or no sweep done.
    if (m_writing > 0) return 0;
    std::set<std::string> keep;
    // Reads the name directly and not through fromRow, so a row damaged in some other column still
    // keeps its file.
    SQLite::Statement rows(m_db.connection(), "SELECT file_name FROM media");
    while (rows.executeStep()) {
        const SQLite::Column name = rows.getColumn(0);
        // A damaged name may have been any file's: with one such row nothing is swept,
        // rather than the file of an attachment that only its row's damage hides.
        if (!name.isText() || !EncryptedFileStore::isPlainName(name.getString())) return 0;
        keep.insert(name.getString());
    }
    // The pattern repeats kPendingPrefix as a literal. Change both together, or the files of
    // unfinished transfers drop out of the keep set and are swept.
    SQLite::Statement pending(m_db.connection(), "SELECT value FROM settings WHERE key LIKE 'media.pending.%'");
    while (pending.executeStep()) keep.insert(pending.getColumn(0).getString());
    return m_files.sweep(keep);
}

}  // namespace ostrel
