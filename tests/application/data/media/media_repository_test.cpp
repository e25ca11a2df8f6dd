/*
 * Runs the media repository against a real database and media folder, where an attachment is a row
 * in the media table plus an encrypted file that the row names. The tests follow that pair through
 * attaching, importing from a bundle or a sync, re-keying and removal, and check that neither half
 * is left in a wrong state when a step fails. The asynchronous calls return tasks that runTask
 * completes. Files without a row are deleted later by the sweep, which spares the files named by
 * pending records. Many checks use plain SQL to create states or count rows independently of the
 * repository.
 */
#include "application/data/media/media_repository.h"

#include <filesystem>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/support/qt/run_task.h"

namespace ostrel {
namespace {

using test::runTask;

class MediaRepositoryTest : public ::testing::Test, protected test::MediaFixture {
protected:
    // The Qt application must exist before a task is run, and the node must exist before a media
    // row can refer to it.
    void SetUp() override {
        test::ensureQtApplication();
        addNode(kNode);
    }

    MediaAttachment attach(const std::string& fieldId, Bytes text, std::optional<Bytes> waveform = std::nullopt,
                           const std::string& mime = "image/png") {
        // Returns once the task is complete, so both the file and its row are there for the
        // caller.
        return runTask(repository.attach(kNode, fieldId, mime, m_key, std::move(text), std::move(waveform)));
    }

    int rowCount() {
        SQLite::Statement query(db->connection(), "SELECT COUNT(*) FROM media");
        query.executeStep();
        return query.getColumn(0).getInt();
    }

    static constexpr const char* kNode = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    crypto::SecureBytes m_key = newKey();
};

TEST_F(MediaRepositoryTest, AttachStoresRowAndFileAndReadsBack) {
    const Bytes voice = pattern(5000);
    const MediaAttachment withWave = attach("f1", voice, Bytes{1, 2, 3, 250}, "audio/mp4");
    EXPECT_THAT(withWave.id, ::testing::MatchesRegex("[0-9a-f]{32}"));
    // Compares the attachment read back from the database with the one attach() returned, so every
    // field that equality covers must survive the round trip.
    EXPECT_EQ(repository.forField(kNode, "f1"), withWave);
    EXPECT_EQ(repository.forField(kNode, "f1")->waveform, (Bytes{1, 2, 3, 250}));
    EXPECT_EQ(runTask(repository.read(withWave, m_key)), voice);

    const MediaAttachment empty = attach("f2", {});
    // Empty content still has a 9-byte header and one chunk of 44 bytes of overhead: 53.
    EXPECT_EQ(empty.byteLength, 53);
    // An attachment made without a waveform reads back with none, not with an empty one.
    EXPECT_FALSE(repository.forField(kNode, "f2")->waveform.has_value());
    EXPECT_TRUE(runTask(repository.read(empty, m_key)).empty());
    EXPECT_FALSE(repository.forField(kNode, "f3").has_value());
    EXPECT_EQ(repository.forNode(kNode).size(), 2u);
    EXPECT_EQ(repository.all().size(), 2u);

    repository.remove(withWave);
    // Removal takes both halves at once: the row here and the file on the next line. Nothing is
    // left for a sweep.
    EXPECT_FALSE(repository.forField(kNode, "f1").has_value());
    EXPECT_FALSE(std::filesystem::exists(files.directory() / withWave.fileName));
}

// A row that cannot be inserted (here: its node does not exist) must not leave an
// encrypted file behind that nothing names.
TEST_F(MediaRepositoryTest, FailedInsertRemovesTheFileItWrote) {
    // No node has this id, so the insert is what fails, after the file has been written. The
    // database's exception must still reach the caller once the file has been cleared away.
    EXPECT_THROW(runTask(repository.attach("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "f1", "image/png", m_key, pattern(100))),
                 SQLite::Exception);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(files.directory()));
}

// Two devices attached to the same field before they synced: every device must show the
// row the field itself names, whatever order the database returns.
TEST_F(MediaRepositoryTest, ForFieldPrefersTheFieldsOwnMediaId) {
    const MediaAttachment first = attach("f1", pattern(10));
    const MediaAttachment second = attach("f1", pattern(20));
    EXPECT_EQ(repository.forField(kNode, "f1", first.id)->id, first.id);
    EXPECT_EQ(repository.forField(kNode, "f1", second.id)->id, second.id);
    // Without a preferred id the smallest one wins. Ids differ on each run, so the expected one is
    // computed, and the choice does not depend on which attachment came first.
    EXPECT_EQ(repository.forField(kNode, "f1")->id, std::min(first.id, second.id));
}

TEST_F(MediaRepositoryTest, AttachFromBundleReencryptsAndAWrongKeyInsertsNothing) {
    const std::string sourceId = "cccccccccccccccccccccccccccccccc";
    const crypto::SecureBytes carried = newKey();
    const Bytes text = pattern(70000);
    // The container is tied to both the source id and the carried key, so both are needed to open
    // it. Its 70,000 bytes of content span two chunks.
    const Bytes container = crypto::ChunkedCipher::encrypt(backend, sourceId, carried, text);

    const crypto::SecureBytes wrong = newKey();
    EXPECT_THROW(runTask(repository.attachFromBundle(container, sourceId, wrong, kNode, "f1", "video/mp4", m_key)),
                 crypto::DecryptionFailure);
    // The failed decryption must come before the insert, or a row without readable content would
    // remain.
    EXPECT_EQ(rowCount(), 0);

    const MediaAttachment media =
        runTask(repository.attachFromBundle(container, sourceId, carried, kNode, "f1", "video/mp4", m_key));
    // The copy gets an id of its own, so the same bundle can be attached without clashing with the
    // source attachment.
    EXPECT_NE(media.id, sourceId);
    // The carried key still belongs to the caller, and attaching must not wipe it.
    EXPECT_FALSE(carried.destroyed());
    // The node's key opens the new attachment, which shows that the content was stored under this
    // node and no longer depends on the carried key.
    EXPECT_EQ(runTask(repository.read(media, m_key)), text);
}

TEST_F(MediaRepositoryTest, SyncInventoryImportAndPendingRows) {
    const MediaAttachment local = attach("f1", pattern(10));
    // This node exists, so the entry that names it below can only be left out because its media id
    // is already known.
    addNode("dddddddddddddddddddddddddddddddd");
    MediaAttachment sameIdOtherNode = local;
    sameIdOtherNode.nodeId = "dddddddddddddddddddddddddddddddd";
    MediaAttachment wanted = local;
    wanted.id = "11111111111111111111111111111111";
    MediaAttachment unknownNode = wanted;
    unknownNode.id = "22222222222222222222222222222222";
    unknownNode.nodeId = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    MediaAttachment wantedToo = wanted;
    wantedToo.id = "00000000000000000000000000000000";
    // Two of the four entries are left out: the first because its id is already in the table,
    // though under another node, and the third because its node has no row here.
    const auto missing = repository.missingFrom({sameIdOtherNode, wanted, unknownNode, wantedToo});
    ASSERT_EQ(missing.size(), 2u);
    // The answer keeps the order of the request: the id of ones stays ahead of the id of zeros,
    // which sorting would put first.
    EXPECT_EQ(missing[0].id, wanted.id);
    EXPECT_EQ(missing[1].id, wantedToo.id);

    MediaAttachment replaced = local;
    replaced.fieldId = "f9";
    replaced.mime = "audio/mp4";
    replaced.waveform = Bytes{9};
    // The import has the id of an existing row, so it replaces that row: the count stays at 1 and
    // the attachment moves from f1 to f9.
    repository.importSyncedMedia(replaced);
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(repository.forField(kNode, "f9"), replaced);

    EXPECT_FALSE(repository.pendingFileName(wanted.id));
    repository.recordPending(wanted.id, "first");
    // A media id has one pending file name at a time, and the later call replaces the earlier one.
    // The count below checks that no second settings entry remains.
    repository.recordPending(wanted.id, "second");
    EXPECT_EQ(repository.pendingFileName(wanted.id), "second");
    SQLite::Statement count(db->connection(), "SELECT COUNT(*) FROM settings WHERE key LIKE 'media.pending.%'");
    count.executeStep();
    EXPECT_EQ(count.getColumn(0).getInt(), 1);
    repository.clearPending(wanted.id);
    EXPECT_FALSE(repository.pendingFileName(wanted.id));
}

// Deleting a node takes its rows with it (the cascade); its files are swept the next
// time the vault opens, while files of live rows and of transfers under way stay.
TEST_F(MediaRepositoryTest, CascadeOnNodeDeletionAndSweepOfItsFiles) {
    addNode("ffffffffffffffffffffffffffffffff");
    const MediaAttachment kept = runTask(
        repository.attach("ffffffffffffffffffffffffffffffff", "f1", "image/png", m_key, pattern(10)));
    const MediaAttachment orphan = attach("f1", pattern(10));
    const std::string receiving = files.fileNameFor();
    files.appendCiphertext(receiving, pattern(3));
    // This file has no media row; the pending record alone must protect it from the sweep.
    repository.recordPending("33333333333333333333333333333333", receiving);

    SQLite::Statement del(db->connection(), "DELETE FROM nodes WHERE id = ?");
    del.bind(1, kNode);
    // Plain SQL deletes the node, so the rows go by the database's own cascade without the
    // repository taking part. That is why the orphan's file is still there afterwards.
    del.exec();
    EXPECT_TRUE(repository.forNode(kNode).empty());
    EXPECT_TRUE(std::filesystem::exists(files.directory() / orphan.fileName));

    // While an attachment is being written (its file there, its row not yet), nothing goes.
    QCoro::Task<MediaAttachment> writing =
        repository.attach("ffffffffffffffffffffffffffffffff", "f2", "image/png", m_key, pattern(10));
    // The task above has started but is not finished until runTask below. The sweep must hold back
    // altogether, so even the orphan, which could go, is not counted yet.
    EXPECT_EQ(repository.sweepUnreferencedFiles(), 0);
    const MediaAttachment written = runTask(std::move(writing));

    // Only the orphan goes: kept and written have rows, and receiving has its pending record.
    EXPECT_EQ(repository.sweepUnreferencedFiles(), 1);
    EXPECT_FALSE(std::filesystem::exists(files.directory() / orphan.fileName));
    EXPECT_TRUE(std::filesystem::exists(files.directory() / kept.fileName));
    EXPECT_TRUE(std::filesystem::exists(files.directory() / written.fileName));
    EXPECT_TRUE(std::filesystem::exists(files.directory() / receiving));
}

// A row whose file name is damaged may have named any file: the sweep then deletes
// nothing, the orphan included, until the row reads again. (A number in that column is
// stored as its text, a name like any other.)
TEST_F(MediaRepositoryTest, ARowWithADamagedFileNameStopsTheSweep) {
    // Counts on through the rounds (f1 and f2, then f3 and f4, then f5 and f6), because they share
    // one node and one database.
    int field = 0;
    for (const char* damage : {"x'00ff'", "''", "'../vault.db'"}) {
        SCOPED_TRACE(damage);
        const MediaAttachment hidden = attach("f" + std::to_string(++field), pattern(10));
        const MediaAttachment orphan = attach("f" + std::to_string(++field), pattern(10));
        SQLite::Statement forget(db->connection(), "DELETE FROM media WHERE id = ?");
        forget.bind(1, orphan.id);
        // Deleting just the row leaves the file without an owner, which is what a sweep normally
        // removes.
        forget.exec();
        // The damage is put into the statement as an SQL literal, since x'00ff' bound as a string
        // would be stored as that text and not as a blob.
        SQLite::Statement damageIt(db->connection(),
                                   std::string("UPDATE media SET file_name = ") + damage + " WHERE id = ?");
        damageIt.bind(1, hidden.id);
        damageIt.exec();

        EXPECT_EQ(repository.sweepUnreferencedFiles(), 0);
        EXPECT_TRUE(std::filesystem::exists(files.directory() / hidden.fileName));
        EXPECT_TRUE(std::filesystem::exists(files.directory() / orphan.fileName));

        SQLite::Statement mend(db->connection(), "UPDATE media SET file_name = ? WHERE id = ?");
        mend.bind(1, hidden.fileName);
        mend.bind(2, hidden.id);
        // The right name comes from the attachment held in memory. Restoring it also leaves the
        // next round with a single damaged row.
        mend.exec();
        // The same orphan that was spared above now goes, so it was the damaged row that held the
        // sweep back.
        EXPECT_EQ(repository.sweepUnreferencedFiles(), 1);
        EXPECT_FALSE(std::filesystem::exists(files.directory() / orphan.fileName));
        EXPECT_TRUE(std::filesystem::exists(files.directory() / hidden.fileName));
    }
}

// A re-keyed node: the file keys its old key unwraps are wrapped under the new one and
// stored in the caller's transaction (rolled back with it); the files stay as they are, and
// a wrapping the old key does not open is left alone.
TEST_F(MediaRepositoryTest, RewrapMovesTheOldKeysWrappingsInTheCallersTransaction) {
    const Bytes photo = pattern(3000);
    const MediaAttachment mine = attach("f1", photo);
    const crypto::SecureBytes foreignKey = newKey();
    // A second attachment on the same node, wrapped under an unrelated key, stands for a wrapping
    // that the old key cannot open.
    const MediaAttachment foreign =
        runTask(repository.attach(kNode, "f2", "image/png", foreignKey, pattern(40)));
    const crypto::SecureBytes rotated = newKey();

    MediaKeyRewrapper& rewrapper = repository;
    const std::vector<MediaKeyRewrapper::Rewrapped> moved = rewrapper.rewrap(kNode, m_key, rotated);
    // Only one wrapping comes back. The foreign one is passed over without an exception, so it
    // does not stop the others from moving.
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.front().mediaId, mine.id);
    // rewrap() only computes the new wrappings; the database is unchanged until store() is called.
    EXPECT_EQ(repository.forField(kNode, "f1")->wrappedKey, mine.wrappedKey);
    {
        // A transaction destroyed without commit() rolls back, so what store() wrote here must
        // vanish with it. A store() that committed by itself would break this.
        SQLite::Transaction abandoned(db->connection());
        rewrapper.store(moved);
    }
    EXPECT_EQ(repository.forField(kNode, "f1")->wrappedKey, mine.wrappedKey);
    {
        SQLite::Transaction transaction(db->connection());
        rewrapper.store(moved);
        transaction.commit();
    }

    const MediaAttachment after = *repository.forField(kNode, "f1");
    EXPECT_EQ(after.fileName, mine.fileName);
    // Only the small wrapped key has changed. The file key inside it is the same, so the untouched
    // file opens with the new node key and no longer with the old one.
    EXPECT_EQ(runTask(repository.read(after, rotated)), photo);
    EXPECT_ANY_THROW(runTask(repository.read(after, m_key)));
    EXPECT_EQ(repository.forField(kNode, "f2")->wrappedKey, foreign.wrappedKey);
}

// Checks how a MIME type is sorted into kinds. A type that is not image, video or audio counts as
// a file, so PDF and text types are files as well, and JSON counts as text. Matching is
// case-sensitive: "Image/PNG" is not an image and ends up as a plain file.
TEST(MediaAttachmentTest, MimeGetters) {
    struct Case {
        const char* mime;
        bool image, video, audio, pdf, text, file;
    };
    const Case cases[] = {
        {"image/png", true, false, false, false, false, false},
        {"video/mp4", false, true, false, false, false, false},
        {"audio/mp4", false, false, true, false, false, false},
        {"application/pdf", false, false, false, true, false, true},
        {"text/plain", false, false, false, false, true, true},
        {"application/json", false, false, false, false, true, true},
        {"Image/PNG", false, false, false, false, false, true},
        {"application/octet-stream", false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        MediaAttachment media;
        media.mime = c.mime;
        EXPECT_EQ(media.isImage(), c.image) << c.mime;
        EXPECT_EQ(media.isVideo(), c.video) << c.mime;
        EXPECT_EQ(media.isAudio(), c.audio) << c.mime;
        EXPECT_EQ(media.isPdf(), c.pdf) << c.mime;
        EXPECT_EQ(media.isText(), c.text) << c.mime;
        EXPECT_EQ(media.isFile(), c.file) << c.mime;
    }
}

}  // namespace
}  // namespace ostrel
