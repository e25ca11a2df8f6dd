/*
 * Exercises MediaAttacher with the fixture's repository, file store and stream server, a scripted
 * media source, and a map that plays the tree of open nodes. Bytes go in through attachBytes,
 * import or capture and come out through read or streamUrl, while tests look at rows, files, the
 * cache and the server's registrations. Taking a node out of the map locks its media, and removing
 * a file shows whether a read came from the cache. HeldPool keeps background work waiting, so that
 * a session or an object can change in the middle of it.
 */
#include "application/features/media/media_attacher.h"

#include <filesystem>
#include <map>

#include <QObject>

#include <gtest/gtest.h>

#include "application/core/async/cancellation.h"
#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_stream_server.h"
#include "application/data/repositories/open_node.h"
#include "application/shell/session/session.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/media/http_client.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/application/features/media/scripted_media_source.h"
#include "tests/application/test_vault_session.h"
#include "tests/support/qt/held_pool.h"
#include "tests/support/qt/run_task.h"

namespace ostrel {
namespace {

using domain::MediaKind;
using test::runTask;
using test::ScriptedSource;

// A repository whose read-back loses the last byte, as a damaged write would.
class ShortReadRepository final : public MediaRepository {
public:
    using MediaRepository::MediaRepository;
    // Only what the reader gets back is shortened; the stored file and row stay whole. An empty
    // attachment passes unchanged, since pop_back needs at least one byte.
    QCoro::Task<Bytes> read(const MediaAttachment& media, const crypto::SecureBytes& key) override {
        QCoro::Task<Bytes> reading = MediaRepository::read(media, key);
        Bytes plain = co_await std::move(reading);
        if (!plain.empty()) plain.pop_back();
        co_return plain;
    }
};

class MediaAttacherTest : public ::testing::Test, protected test::MediaFixture {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        openNode(kNode);
    }

    // A node in the table and open in the "tree", with a field that names `mediaId`.
    void openNode(const std::string& id, std::optional<std::string> mediaId = std::nullopt) {
        // The row is added only the first time, so a second call for the same id just replaces the
        // open node. After m_open is cleared, a call for an old id would try to add its row again.
        if (!m_open.contains(id)) addNode(id);
        auto node = std::make_shared<OpenNode>();
        node->id = id;
        nlohmann::ordered_json field{{"i", "f1"}, {"k", "other"}, {"v", ""}};
        // Without a media id the field is there but names no attachment.
        if (mediaId) field["m"] = *mediaId;
        node->payload.mutate().fields.push_back(field);
        node->key = m_key.clone();
        m_open[id] = node;
    }

    // Looks in m_open at each call, so the attacher sees later changes to the map. A null result
    // means that the node is not open.
    MediaAttacher::OpenedNode opened() {
        return [this](const std::string& id) -> std::shared_ptr<const OpenNode> {
            const auto found = m_open.find(id);
            return found == m_open.end() ? nullptr : found->second;
        };
    }

    MediaAttachment attached(const Bytes& bytes, const std::string& field = "f1") {
        auto result = runTask(attacher.attachBytes(bytes, field, kNode));
        EXPECT_TRUE(result);
        return result->attachment;
    }

    // The row stays, so the attachment is still known but can no longer be read from disk.
    void dropFile(const MediaAttachment& media) { std::filesystem::remove(files.directory() / media.fileName); }

    static constexpr const char* kNode = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    crypto::SecureBytes m_key = newKey();
    std::map<std::string, std::shared_ptr<OpenNode>> m_open;
    ScriptedSource source;
    MediaStreamServer server{backend};
    Session session;
    // Declared last because it is built from the server, the source, the session and m_open.
    // Members are destroyed in reverse order, so it also goes before they do.
    MediaAttacher attacher{repository, server, source, opened(), &session};
};

// Whether an attachment is served from the cache: with its file gone, only a cached
// attachment still reads.
TEST_F(MediaAttacherTest, CachesUpTo4MiBAndEvictsFirstInFirst) {
    // The limit is inclusive: exactly kCacheableBytes is cached and one byte more is not. That is
    // why two reads leave a count of 1.
    const MediaAttachment fits = attached(pattern(MediaAttacher::kCacheableBytes));
    const MediaAttachment tooBig = attached(pattern(MediaAttacher::kCacheableBytes + 1));
    EXPECT_EQ(runTask(attacher.read(fits))->size(), MediaAttacher::kCacheableBytes);
    EXPECT_EQ(runTask(attacher.read(tooBig))->size(), MediaAttacher::kCacheableBytes + 1);
    EXPECT_EQ(attacher.cachedCount(), 1u);
    dropFile(fits);
    dropFile(tooBig);
    EXPECT_EQ(runTask(attacher.read(fits)), pattern(MediaAttacher::kCacheableBytes));
    EXPECT_THROW(runTask(attacher.read(tooBig)), crypto::MalformedRecordError);

    attacher.clearCache();
    std::vector<MediaAttachment> small;
    // Each attachment gets its own pattern, so a read that returned a neighbour's bytes would be
    // noticed.
    for (int i = 0; i < 25; ++i) small.push_back(attached(pattern(10, static_cast<std::uint8_t>(i))));
    for (int i = 0; i < 24; ++i) runTask(attacher.read(small[i]));
    runTask(attacher.read(small[0]));  // a hit does not move it
    // The 25th entry pushes out small[0], the first one in, although it was read most recently. A
    // cache that dropped the least recently used entry would lose small[1] instead, and the two
    // checks below would swap.
    runTask(attacher.read(small[24]));
    EXPECT_EQ(attacher.cachedCount(), 24u);
    dropFile(small[0]);
    dropFile(small[1]);
    EXPECT_THROW(runTask(attacher.read(small[0])), crypto::MalformedRecordError);
    EXPECT_EQ(runTask(attacher.read(small[1])), pattern(10, 1));
}

// The cache must not outlive the session that could read it, also when one session
// replaces another without a lock in between.
TEST_F(MediaAttacherTest, SessionChangesClearTheCache) {
    const MediaAttachment media = attached(pattern(100));
    runTask(attacher.read(media));
    ASSERT_EQ(attacher.cachedCount(), 1u);
    session.open(test::makeVaultSession(backend, "first"), nullptr);
    EXPECT_EQ(attacher.cachedCount(), 0u);
    // Fills the cache again before each change; otherwise the next count of 0 would prove nothing.
    runTask(attacher.read(media));
    session.open(test::makeVaultSession(backend, "second"), nullptr);
    EXPECT_EQ(attacher.cachedCount(), 0u);
    runTask(attacher.read(media));
    session.close();
    EXPECT_EQ(attacher.cachedCount(), 0u);

    // A locked secret reads nothing once the cache is gone.
    m_open.clear();
    // A closed node gives an empty result, whereas a missing file throws.
    EXPECT_FALSE(runTask(attacher.read(media)));
}

TEST_F(MediaAttacherTest, OpeningASessionSweepsFilesNoRowNames) {
    const MediaAttachment kept = attached(pattern(10));
    // A name from the store with a file behind it but no row, which is what the sweep looks for.
    const std::string stray = files.fileNameFor();
    files.appendCiphertext(stray, pattern(10));
    session.open(test::makeVaultSession(backend), nullptr);
    EXPECT_FALSE(std::filesystem::exists(files.directory() / stray));
    EXPECT_TRUE(std::filesystem::exists(files.directory() / kept.fileName));
}

TEST_F(MediaAttacherTest, ReadBackMismatchRemovesTheAttachment) {
    // Shares the database and files with the fixture's repository, so the checks below see what
    // `checking` left behind. It stores 100 bytes and reads back 99, which must undo both the row
    // and the file.
    ShortReadRepository shortReads(*db, files, backend);
    MediaAttacher checking(shortReads, server, source, opened());
    EXPECT_FALSE(runTask(checking.attachBytes(pattern(100), "f1", kNode)));
    EXPECT_TRUE(repository.all().empty());
    EXPECT_TRUE(std::filesystem::is_empty(files.directory()));
    EXPECT_FALSE(checking.busy());
}

TEST_F(MediaAttacherTest, BusyIsClearedWhenAStepThrows) {
    auto ghost = std::make_shared<OpenNode>();
    ghost->id = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";  // open, but no row: the insert fails
    ghost->key = m_key.clone();
    // Put in the map directly, because openNode would add the row that has to be missing.
    m_open[ghost->id] = ghost;
    std::vector<bool> seen;
    QObject::connect(&attacher, &MediaAttacher::busyChanged, [&](bool busy) { seen.push_back(busy); });
    EXPECT_ANY_THROW(runTask(attacher.attachBytes(pattern(10), "f1", ghost->id)));
    EXPECT_FALSE(attacher.busy());
    // One change to busy and one back: the throwing step neither leaves it set nor reports the end
    // twice.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(MediaAttacherTest, AttachBytesIsARecordingThatNeverHadAFile) {
    const auto result = runTask(attacher.attachBytes(pattern(10), "f1", kNode, Bytes{4, 5}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->attachment.mime, "audio/mp4");
    // The bytes came from memory, so there is no original that could be kept or deleted.
    EXPECT_EQ(result->disposition, OriginalDisposition::neverExisted);
    EXPECT_EQ(repository.forField(kNode, "f1")->waveform, (Bytes{4, 5}));
    // A node that is not open gives an empty result. The test above throws instead, because its
    // node is open but has no row.
    EXPECT_FALSE(runTask(attacher.attachBytes(pattern(10), "f1", "cccccccccccccccccccccccccccccccc")));
}

TEST_F(MediaAttacherTest, ImportAsksAboutTheOriginalOnlyOnceStored) {
    source.next = CapturedMedia{pattern(20), "image/png", "/home/me/photo.png"};
    int asked = 0;
    // Builds a question that always gets the same answer and counts how often it was asked, across
    // all imports of this test.
    const auto answer = [&asked](bool yes) {
        return [&asked, yes]() -> QCoro::Task<bool> {
            ++asked;
            co_return yes;
        };
    };
    // Refusing leaves the original alone, so the source is not asked to delete anything.
    EXPECT_EQ(runTask(attacher.import(answer(false), "f1", MediaKind::image, kNode))->disposition,
              OriginalDisposition::kept);
    EXPECT_TRUE(source.deleted.empty());
    EXPECT_EQ(runTask(attacher.import(answer(true), "f1", MediaKind::image, kNode))->disposition,
              OriginalDisposition::deleted);
    EXPECT_EQ(source.deleted, std::vector<std::string>{"/home/me/photo.png"});
    // The user agrees but the deletion fails. The outcome must then be `kept`, since the original
    // is still there.
    source.deleteWorks = false;
    EXPECT_EQ(runTask(attacher.import(answer(true), "f1", MediaKind::image, kNode))->disposition,
              OriginalDisposition::kept);
    EXPECT_EQ(asked, 3);

    // Here the node is not open, and below the source has nothing to give. Both end before the
    // question, so `asked` stays at 3 and no fourth row appears.
    EXPECT_FALSE(runTask(attacher.import(answer(true), "f1", MediaKind::image, "cccccccccccccccccccccccccccccccc")));
    source.next.reset();
    EXPECT_FALSE(runTask(attacher.import(answer(true), "f1", MediaKind::image, kNode)));
    EXPECT_EQ(asked, 3);
    // Importing into a field that already has an attachment adds another row and does not replace
    // the old one.
    EXPECT_EQ(repository.forNode(kNode).size(), 3u);
}

TEST_F(MediaAttacherTest, CaptureOnlyWhereItCanBeOffered) {
    source.next = CapturedMedia{pattern(20), "image/jpeg", std::nullopt};
    // The source has media ready, yet it must not even be asked while capture cannot be offered.
    EXPECT_FALSE(runTask(attacher.capture("f1", MediaKind::image, kNode)));
    EXPECT_EQ(source.captures, 0);
    source.recordable = true;
    const auto result = runTask(attacher.capture("f1", MediaKind::audio, kNode));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->disposition, OriginalDisposition::neverExisted);
}

// Two devices attached to one field before syncing: the field's own media id decides
// which one shows, and pruning drops the other.
TEST_F(MediaAttacherTest, ForFieldAndPruneFollowTheFieldsMediaId) {
    const MediaAttachment first = attached(pattern(10));
    const MediaAttachment second = attached(pattern(11));
    const MediaAttachment other = attached(pattern(12), "f2");
    const MediaAttachment named = std::max(first, second, [](auto& a, auto& b) { return a.id < b.id; });
    const MediaAttachment stray = named.id == first.id ? second : first;
    // Replaces the open node with one whose f1 names the chosen attachment; until now the field
    // named none.
    openNode(kNode, named.id);
    EXPECT_EQ(attacher.forField(kNode, "f1")->id, named.id);

    // Three rows become two: f1 keeps only the one it names. The attachment of f2 stays because
    // its field is listed, although the open node has no such field and so names no media for it.
    attacher.pruneOrphans(kNode, {"f1", "f2"});
    EXPECT_EQ(repository.forNode(kNode).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(files.directory() / stray.fileName));
    attacher.pruneOrphans(kNode, {"f1"});
    EXPECT_EQ(repository.forNode(kNode).size(), 1u);
    EXPECT_FALSE(repository.forField(kNode, "f2"));
    // An empty list means that no field is left, so everything attached to the node goes. A caller
    // must not pass one to mean "nothing to prune".
    attacher.pruneOrphans(kNode, {});
    EXPECT_TRUE(repository.forNode(kNode).empty());
    (void)other;
}

TEST_F(MediaAttacherTest, StreamUrlPlaysOpenNodesOnly) {
    const Bytes text = pattern(150000);
    const MediaAttachment media = attached(text);
    const auto url = runTask(attacher.streamUrl(media));
    ASSERT_TRUE(url);
    // The server hands out the plain bytes, equal to what was attached.
    EXPECT_EQ(test::httpFetch(*url).body, std::string(text.begin(), text.end()));
    attacher.stopStreaming(*url);
    // With its only stream stopped, the server no longer listens at all.
    EXPECT_FALSE(server.isListening());

    m_open.clear();
    EXPECT_FALSE(runTask(attacher.streamUrl(media)));
    EXPECT_EQ(server.registrationCount(), 0u);
}

// The viewer that asked went away before the URL was ready: nothing may stay registered,
// or the file key would live and the server run for good.
TEST_F(MediaAttacherTest, AUrlForAViewerThatHasGoneIsNotKept) {
    const MediaAttachment media = attached(pattern(1000));
    test::HeldPool pool;  // the stream is still being prepared when the viewer goes
    auto* viewer = new QObject;
    // A QCoro task starts running when it is called, so the request is already under way when the
    // viewer is deleted.
    QCoro::Task<std::optional<std::string>> asking = attacher.streamUrl(media, viewer);
    delete viewer;
    // Must come before runTask, which would otherwise wait for work that is still held back.
    pool.release();
    EXPECT_FALSE(runTask(std::move(asking)));
    EXPECT_EQ(server.registrationCount(), 0u);
    EXPECT_FALSE(server.isListening());
}

// What a session opened must not come out after it changed: a read or a stream still
// being prepared then hands out nothing, and nothing is cached.
TEST_F(MediaAttacherTest, AReadOrStreamPreparedAcrossASessionChangeHandsOutNothing) {
    const MediaAttachment media = attached(pattern(1000));
    test::HeldPool pool;
    QCoro::Task<std::optional<Bytes>> reading = attacher.read(media);
    QCoro::Task<std::optional<std::string>> streaming = attacher.streamUrl(media);
    // m_open is left as it was, so the node still counts as open. The empty results below
    // therefore come from the session change and not from a missing node.
    session.open(test::makeVaultSession(backend), nullptr);
    pool.release();
    EXPECT_FALSE(runTask(std::move(reading)));
    EXPECT_FALSE(runTask(std::move(streaming)));
    EXPECT_EQ(attacher.cachedCount(), 0u);
    EXPECT_EQ(server.registrationCount(), 0u);
    // A read started in the new session goes through.
    EXPECT_EQ(runTask(attacher.read(media)), pattern(1000));
}

// The media objects go (the program ends, or a factory reset rebuilds them) while a stream
// or a read is being prepared from their file store: the worker is done with the store
// before it goes, and the callers still waiting hear Cancelled without touching them.
TEST_F(MediaAttacherTest, MediaObjectsThatGoEndTheWorkStillPreparedFromThem) {
    const MediaAttachment media = attached(pattern(1000));
    // A second set of media objects over the same folder and database, so they can be destroyed
    // while the fixture's own stay usable.
    auto store = std::make_unique<EncryptedFileStore>(files.directory(), backend);
    auto owned = std::make_unique<MediaRepository>(*db, *store, backend);
    auto leaving = std::make_unique<MediaAttacher>(*owned, server, source, opened());
    test::HeldPool pool;
    QCoro::Task<std::optional<std::string>> streaming = leaving->streamUrl(media);
    QCoro::Task<std::optional<Bytes>> reading = leaving->read(media);
    // Asks the repository without the attacher in between, so its own waiting callers are covered
    // too.
    QCoro::Task<Bytes> direct = owned->read(media, m_key);
    // Users go before what they use: the attacher refers to the repository, and the repository to
    // the store. The held work is released only after all three are gone.
    leaving.reset();
    owned.reset();
    store.reset();
    pool.release();
    // Destruction is reported as Cancelled, while a session change gives an empty result, so
    // callers can tell the two apart.
    EXPECT_THROW(runTask(std::move(streaming)), Cancelled);
    EXPECT_THROW(runTask(std::move(reading)), Cancelled);
    EXPECT_THROW(runTask(std::move(direct)), Cancelled);
    EXPECT_EQ(server.registrationCount(), 0u);
}

TEST_F(MediaAttacherTest, StreamUrlOfAMissingFileFailsAndRegistersNothing) {
    const MediaAttachment media = attached(pattern(1000));
    // The row and the open node remain, so the request gets as far as the file and throws there.
    // The failure must not leave a registration behind.
    dropFile(media);
    EXPECT_THROW(runTask(attacher.streamUrl(media)), crypto::MalformedRecordError);
    EXPECT_EQ(server.registrationCount(), 0u);
}

}  // namespace
}  // namespace ostrel
