#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include <QCoro/QCoroTask>
#endif

#include "application/core/async/cancellation.h"
#include "application/data/media/media_attachment.h"
#include "application/data/media/media_key_rewrapper.h"
#include "crypto/primitives/bytes.h"
#include "crypto/primitives/secure_bytes.h"

namespace SQLite {
class Statement;
}

namespace ostrel {

class EncryptedFileStore;
class MediaFileReader;
class OstrelDatabase;

namespace crypto {
class CryptoBackend;
}

// The one reader and writer of the media table's rows and files. Each row is paired with its
// encrypted file: attaching writes the file and then the row, removing deletes the row and
// then wipes the file; a re-keyed node's attachments only get their file keys wrapped anew
// (MediaKeyRewrapper, which the vault repository calls inside its own transaction). No cache: every read goes to the database. Encryption and decryption of whole
// files run on the worker pool; the SQL runs on the caller's (event-loop) thread. Those jobs
// read the file store: the repository waits for them when it goes, and whoever still awaits
// one then gets Cancelled (the store must outlive the repository).
class MediaRepository : public MediaKeyRewrapper {
public:
    static constexpr const char* kPendingPrefix = "media.pending.";

    MediaRepository(OstrelDatabase& database, EncryptedFileStore& files, crypto::CryptoBackend& backend);
    ~MediaRepository() override = default;
    MediaRepository(const MediaRepository&) = delete;
    MediaRepository& operator=(const MediaRepository&) = delete;

    EncryptedFileStore& files() { return m_files; }

    // A new attachment under a new media id. The plaintext is taken (and released when the
    // file is written); the node key is copied for the worker and that copy destroyed.
    // When the row cannot be inserted the file just written is removed again.
    QCoro::Task<MediaAttachment> attach(std::string nodeId, std::string fieldId, std::string mime,
                                        const crypto::SecureBytes& nodeKey, Bytes plaintext,
                                        std::optional<Bytes> waveform = std::nullopt);
    // Decrypts a container carried in a share bundle (bound to the sender's media id,
    // under the carried key, which stays the caller's) and attaches its plaintext anew.
    QCoro::Task<MediaAttachment> attachFromBundle(ByteView container, std::string sourceMediaId,
                                                  const crypto::SecureBytes& carriedKey, std::string nodeId,
                                                  std::string fieldId, std::string mime,
                                                  const crypto::SecureBytes& nodeKey,
                                                  std::optional<Bytes> waveform = std::nullopt);
    // Virtual so that a test can stand in for a file that reads back wrong.
    virtual QCoro::Task<Bytes> read(const MediaAttachment& media, const crypto::SecureBytes& nodeKey);
    // A reader over the file that decrypts it a chunk at a time (its chunk table is
    // checked on the worker pool); fails as `read` does.
    QCoro::Task<std::unique_ptr<MediaFileReader>> openReader(const MediaAttachment& media,
                                                             const crypto::SecureBytes& nodeKey);

    // The field's attachment. Two devices may each have attached one to the same field
    // before they synced: the row named by the field's own media id wins, then the
    // smallest id, so every device shows the same one.
    std::optional<MediaAttachment> forField(const std::string& nodeId, const std::string& fieldId,
                                            const std::optional<std::string>& fieldMediaId = std::nullopt);
    // In id order.
    std::vector<MediaAttachment> forNode(const std::string& nodeId);
    std::vector<MediaAttachment> all();
    // Deletes the row, then wipes the file (also when the file is already gone).
    void remove(const MediaAttachment& media);

    // Media sync: a row received with its file, replacing any row of that id.
    void importSyncedMedia(const MediaAttachment& media);
    // The peer's attachments that this device lacks and whose node it has, in order.
    std::vector<MediaAttachment> missingFrom(const std::vector<MediaAttachment>& theirs);
    void recordPending(const std::string& mediaId, const std::string& fileName);
    std::optional<std::string> pendingFileName(const std::string& mediaId);
    void clearPending(const std::string& mediaId);

    // A re-keyed node: rows only, the files stay as they are.
    std::vector<Rewrapped> rewrap(const std::string& nodeId, const crypto::SecureBytes& oldKey,
                                  const crypto::SecureBytes& newKey) override;
    void store(const std::vector<Rewrapped>& keys) override;
    // The same re-wrapping over a database's media rows, for a vault repository that is
    // made without the media subsystem (tools, tests): the rows are the same, and no file
    // is touched.
    static std::unique_ptr<MediaKeyRewrapper> rowKeyRewrapper(OstrelDatabase& database,
                                                              crypto::CryptoBackend& backend);

    // Wipes the files of the media folder that no row and no partly received transfer
    // names (left by deleted nodes, whose rows go by the cascade). Skipped while an
    // attachment is being written. Returns how many files went.
    int sweepUnreferencedFiles();

    // Maps a row selected with every column; std::runtime_error for a text or integer column
    // of the wrong type, none for a row whose sealed file key is no bytes.
    static std::optional<MediaAttachment> fromRow(SQLite::Statement& row);

private:
    std::vector<MediaAttachment> select(const char* sql, const std::string* bind);
    void insert(const char* verb, const MediaAttachment& media);

    OstrelDatabase& m_db;
    EncryptedFileStore& m_files;
    crypto::CryptoBackend& m_backend;
    int m_writing = 0;
    // Last: joined before anything its jobs read goes.
    WorkerJobs m_jobs;
};

}  // namespace ostrel
