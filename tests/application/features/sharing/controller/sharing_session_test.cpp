/*
 * Runs whole sharing sessions between two controllers in one process, from the connect through the
 * code comparison to the import, and checks the stage and error each side ends in. Both sides live
 * on the test's thread, so long operations are detached and waitUntil runs the event loop while
 * they make progress. SetUp brings the receiver online, send() dials it, and reachVerification()
 * takes both to the code; each test then decides how the session goes on. The two controllers
 * share one vault and tree but have separate services, and so separate identities and histories.
 */
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <vector>

#include "application/core/async/detach.h"
#include "link/transport/connect_to_peer.h"
#include "tests/application/features/sharing/controller/sharing_fixture.h"

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Handles events while it waits and returns as soon as the condition holds; the 60 seconds are a
// ceiling for slow machines, not a delay.
bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60'000); }

// Two holders over one vault: this device ("Desk") receives, a second holder with its
// own identity ("Laptop") sends, over real TCP on loopback.
class SharingSessionTest : public SharingTest {
protected:
    void SetUp() override {
        openVault();
        root = home();
        work = folderIn(root, "Work");
        secretIn(work, "Mail", {field("f1", "username", "ann")});
        // The tree openVault loaded predates Work and Mail, so it is loaded again, and both
        // services objects are pointed at the new one.
        tree = loadedTree();
        runTask(tree->openAll());
        sharingServices->tree = tree.get();
        senderServices = std::make_shared<SharingTestServices>(backend, *services, *repo, media, "Laptop");
        senderServices->tree = tree.get();
        sender = std::make_unique<SharingController>(senderServices);
        runTask(sharing->goOnline());
        // Has to follow goOnline, which creates the rendezvous that lastRendezvous points to.
        QObject::connect(sharingServices->lastRendezvous, &link::Rendezvous::incoming, [this] { ++inbound; });
    }
    void TearDown() override {
        // Ended here rather than in the destructor, so that the events it leaves behind run while
        // its services and the vault are still there.
        sender.reset();
        pumpEvents();
    }

    // What a discovery would have found, built by hand. The port is looked up by the receiver's
    // fingerprint, so the receiver has to be online first; at() throws if none is listed.
    FoundDevice desk() const {
        const int port = sharingServices->directory->ports.at(sharingServices->me->fingerprint());
        return FoundDevice{"Desk", ShareTransport::lan,
                           link::DiscoveredPeer{"Desk", {"127.0.0.1"}, port, sharingServices->me->fingerprint(), {}},
                           std::nullopt};
    }
    // Detached because the connect stays pending until the other side answers, and the test itself
    // has to play that side.
    void send(std::vector<std::string> ids) { detach(sender.get(), sender->session().connectTo(desk(), std::move(ids))); }
    // Sender and receiver as far as both showing the code.
    void reachVerification(std::vector<std::string> ids) {
        send(std::move(ids));
        ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::incomingRequest; }));
        // Detached as well: accepting and connecting advance together while the wait below runs
        // the event loop.
        detach(sharing.get(), sharing->inbox().acceptIncomingConnection());
        ASSERT_TRUE(waitUntil([&] {
            return sender->state().stage == SharingStage::verifying && sharing->state().stage == SharingStage::verifying;
        }));
    }

    OpenNode root, work;
    std::shared_ptr<SharingTestServices> senderServices;
    std::unique_ptr<SharingController> sender;
    int inbound = 0;
};

TEST_F(SharingSessionTest, BothShowTheCodeAndTheSenderDecides) {
    reachVerification({work.id});
    const SharingState& mine = sharing->state();
    const SharingState& theirs = sender->state();
    ASSERT_TRUE(mine.authenticationString);
    // Counts digits rather than characters, so the code may be shown with separators between them.
    EXPECT_EQ(std::count_if(mine.authenticationString->begin(), mine.authenticationString->end(), ::isdigit), 6);
    EXPECT_EQ(mine.authenticationString, theirs.authenticationString);
    EXPECT_EQ(mine.peerName, "Laptop");
    EXPECT_EQ(theirs.peerName, "Desk");
    EXPECT_EQ(theirs.peerFingerprint, sharingServices->me->fingerprint());

    // Only the sender confirms. The receiver moves to review without a confirmDigits call of its
    // own.
    runTask(sender->session().confirmDigits(true));
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::reviewing; }));
    ASSERT_TRUE(waitUntil([&] { return sender->state().stage == SharingStage::done; }));
    EXPECT_EQ(sender->state().progress, 1.0);
    EXPECT_FALSE(sender->state().error);
    // One item is one shared id: Work counts once although Mail lies inside it. The receiver's
    // history counts the same way below, even though every nested node was selected.
    EXPECT_EQ(senderServices->history, (std::vector<HistoryNote>{{HistoryKind::shared, "Desk", "1 item"}}));
    EXPECT_EQ(sharing->state().incoming->nodes.front().name, "Work");
    EXPECT_EQ(sharing->state().peerName, "Laptop");

    runTask(sharing->review().acceptIncoming(root.id, allOfferedNodes(sharing->state()), ""));
    EXPECT_EQ(sharing->state().stage, SharingStage::done);
    EXPECT_EQ(sharingServices->history.back(), (HistoryNote{HistoryKind::received, "Laptop", "1 item"}));
}

// The two ends learn different things: the sender, who refused, is warned that the codes differ,
// while the receiver is told that its peer left.
TEST_F(SharingSessionTest, CodesThatDifferStopTheSessionWithAWarning) {
    reachVerification({work.id});
    runTask(sender->session().confirmDigits(false));
    pumpEvents(50ms);
    EXPECT_EQ(sender->state().stage, SharingStage::failed);
    EXPECT_EQ(sender->state().error, SharingTexts::kCodesDiffer);
    // The receiving device is not left showing the code.
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::failed; }));
    EXPECT_EQ(sharing->state().error, SharingTexts::kPeerLeft);
}

// An unknown id does not stop the connection or the code; the failure comes only after the sender
// confirms.
TEST_F(SharingSessionTest, NothingReadableToSendFailsTheSend) {
    reachVerification({"no-such-node"});
    runTask(sender->session().confirmDigits(true));
    ASSERT_TRUE(waitUntil([&] { return sender->state().stage == SharingStage::failed; }));
    EXPECT_EQ(sender->state().error, SharingTexts::kNothingToSend);
}

TEST_F(SharingSessionTest, ASecondConnectWhileOneRunsIsIgnored) {
    send({work.id});
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::incomingRequest; }));
    // The one-second limit matters: an ignored call returns at once, while one that really dialled
    // would wait for the receiver's answer. The inbound count of 1 and the unchanged stage show
    // that the first connect was left alone.
    runTask(sender->session().connectTo(desk(), {work.id}), 1s);
    pumpEvents(100ms);
    EXPECT_EQ(inbound, 1);
    EXPECT_EQ(sender->state().stage, SharingStage::connecting);
}

TEST_F(SharingSessionTest, OneInboundRequestAtATime) {
    send({work.id});
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::incomingRequest; }));
    // Dials the listening port directly, since the sending controller would ignore a second
    // connect of its own.
    std::unique_ptr<link::SocketChannel> second = runTask(link::connectToPeer(*desk().lanPeer));
    bool ended = false;
    QObject::connect(second.get(), &link::MessageChannel::incomingEnded, [&] { ended = true; });
    second->listen();
    EXPECT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(sharing->state().stage, SharingStage::incomingRequest);

    // Declining returns the receiver to idle, not to failed, so no error is left to show.
    runTask(sharing->inbox().declineIncomingConnection());
    EXPECT_EQ(sharing->state().stage, SharingStage::idle);
}

TEST_F(SharingSessionTest, ARequestWhoseSenderLeftEnds) {
    // Set before the request arrives, so that a sender who leaves is noticed within milliseconds.
    sharing->inbox().setSenderCheckInterval(10ms);
    send({work.id});
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::incomingRequest; }));
    runTask(sender->stop());
    // Waits for any change of stage and checks the new one afterwards, so a wrong ending is
    // reported at once instead of as a timeout.
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage != SharingStage::incomingRequest; }));
    EXPECT_EQ(sharing->state().stage, SharingStage::failed);
    EXPECT_EQ(sharing->state().error, SharingTexts::kSenderGone);

    // And one nobody answers ends too. Every stage is recorded as it comes: on a busy
    // machine the request's 50 ms could run out before a look at the state found it.
    std::vector<SharingStage> stages;
    // Connected only after the first request has failed, so the list holds the second request's
    // stages alone and its last entry cannot be the earlier failure.
    QObject::connect(sharing.get(), &SharingController::changed, sharing.get(),
                     [&] { stages.push_back(sharing->state().stage); });
    sharing->inbox().setIncomingRequestTimeout(50ms);
    send({work.id});
    ASSERT_TRUE(waitUntil([&] { return !stages.empty() && stages.back() == SharingStage::failed; }));
    const auto request = std::find(stages.begin(), stages.end(), SharingStage::incomingRequest);
    EXPECT_NE(request, stages.end());
    // The search starts at the request, so the failure has to come after it: incomingRequest
    // followed by failed passes, the reverse order does not.
    EXPECT_NE(std::find(request, stages.end(), SharingStage::failed), stages.end());
}

TEST_F(SharingSessionTest, AnImportThatAddsNothingLetsTheNextShareIn) {
    reachVerification({work.id});
    runTask(sender->session().confirmDigits(true));
    ASSERT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::reviewing; }));
    // An empty selection is a failed import with an error of its own, not a finished one that
    // added nothing.
    runTask(sharing->review().acceptIncoming(root.id, {}, ""));
    EXPECT_EQ(sharing->state().stage, SharingStage::failed);
    EXPECT_EQ(sharing->state().error, SharingTexts::kNothingSelected);

    // Only the sender is reset. The receiver is still in the failed stage when the next request
    // arrives, and must take it from there.
    runTask(sender->stop());
    send({work.id});
    EXPECT_TRUE(waitUntil([&] { return sharing->state().stage == SharingStage::incomingRequest; }));
}

}  // namespace
}  // namespace ostrel::test
