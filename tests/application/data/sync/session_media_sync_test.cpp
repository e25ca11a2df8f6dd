/*
 * Runs two sync sessions over a local TCP connection and checks that an attachment's row and
 * encrypted file reach the second device once a round of item sync has ended. The sessions drive
 * the media side through callbacks: one starts the exchange, the other passes on each media
 * message. A second round then has to start a new exchange with nothing left to receive.
 */
#include <gtest/gtest.h>

#include "application/data/media/encrypted_file_store.h"
#include "application/data/media/media_repository.h"
#include "application/data/sync/session_media_sync.h"
#include "tests/application/data/sync/session_fixture.h"

namespace ostrel::test {
namespace {

using crypto::NodeType;

// Attachments follow their items when two devices' sessions end a round, over TCP.
class SessionMediaSyncTest : public SessionTest {
protected:
    TempDir mediaDirA, mediaDirB;
    EncryptedFileStore filesA{mediaDirA.path(), backend};
    EncryptedFileStore filesB{mediaDirB.path(), backend};
};

TEST_F(SessionMediaSyncTest, AnAttachmentCrossesAfterARound) {
    crypto::VaultSession session = master();
    OpenNode root = rootOf(session);
    OpenNode card = repo->treeWriter().createChild("Card", root, session, NodeType::secret);
    makePeer();
    MediaRepository mediaA(*db, filesA, backend);
    MediaRepository mediaB(*peer->db, filesB, backend);
    Bytes ciphertext(70'000);
    // The bytes run 0, 31, 62 and so on modulo 256, so a piece that arrives shifted or out of
    // place would normally fail the comparison at the end.
    for (std::size_t i = 0; i < ciphertext.size(); ++i) ciphertext[i] = static_cast<std::uint8_t>(i * 31);
    const MediaAttachment row{.id = "photo", .nodeId = card.id, .fieldId = "f", .mime = "image/jpeg",
                              .byteLength = 70'000, .fileName = filesA.fileNameFor(), .wrappedKey = Bytes(72, 1)};
    filesA.appendCiphertext(row.fileName, ciphertext);
    mediaA.importSyncedMedia(row);

    SessionMediaSync sideA(mediaA, filesA), sideB(mediaB, filesB);
    const auto callbacks = [](SessionMediaSync& side) {
        return SyncSession::Callbacks{.onStartMedia = [&side] { side.start(); },
                                      .onMediaMessage = [&side](const link::WireMessage& m) { side.handle(m); }};
    };
    auto [ca, cb] = tcpPair();
    auto a = sessionOf(true, std::move(ca), session, nullptr, callbacks(sideA));
    auto b = sessionOf(false, std::move(cb), session, nullptr, callbacks(sideB));
    // A session needs its callbacks when it is built, and they refer to the media sides, so the
    // sides get their sessions only now. This has to come before the round, which sets off the
    // callbacks.
    sideA.attach(*a);
    sideB.attach(*b);

    EXPECT_EQ(runTask(a->syncNow()), SyncSession::RoundOutcome::inSync);
    // syncNow reports on the items and may return while the file is still on its way. Events are
    // pumped for up to 400 turns of 5 ms, about two seconds, and current() is tested first because
    // it may still be null.
    for (int i = 0; i < 400 && !(sideB.current() && sideB.current()->finished()); ++i) {
        pumpEvents(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(sideA.current() && sideB.current());
    EXPECT_TRUE(sideB.current()->finished());
    const std::vector<MediaAttachment> arrived = mediaB.all();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived.front().id, "photo");
    EXPECT_EQ(arrived.front().wrappedKey, row.wrappedKey);
    EXPECT_EQ(filesB.readCiphertext(arrived.front().fileName), ciphertext);

    // The next round starts a new exchange that finds nothing to move.
    MediaSync* previous = sideB.current();
    EXPECT_EQ(runTask(a->syncNow()), SyncSession::RoundOutcome::inSync);
    // The finished exchange of the first round would end this wait at once, so the pointer must
    // have changed as well.
    for (int i = 0; i < 400 && !(sideB.current() != previous && sideB.current()->finished()); ++i) {
        pumpEvents(std::chrono::milliseconds(5));
    }
    EXPECT_NE(sideB.current(), previous);
    EXPECT_EQ(sideB.current()->progress().bytesToReceive, 0);
    for (OpenNode* n : {&root, &card}) n->key.destroy();
}

}  // namespace
}  // namespace ostrel::test
