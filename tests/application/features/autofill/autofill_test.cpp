/*
 * Takes an Autofill holder through unlock, fill requests, approval, timeout and lock, and reads
 * the encoded answer a request ends with. A request goes straight into the server's handle(), or
 * through a real socket in the browser test, and its answer lands later in a slot shared with the
 * test. Between the two the holder offers one pending approval in state(), while waitingCount()
 * counts those queued behind it too. Approval time moves only when a test advances the fake
 * timers, and pumpEvents() runs before an answer is read.
 */
#include "application/features/autofill/controller/autofill.h"

#include "application/features/autofill/controller/session_autofill_vault.h"
#include "application/core/async/detach.h"
#include "tests/application/features/autofill/autofill_fixture.h"
#include "tests/support/qt/wait_until.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using protocol::AutofillResponse;

// The id c1 is the client that unlockPaired() pairs, p is the password field addMail() writes, and
// %1 takes the secret's id.
constexpr const char* kFillPassword =
    R"({"t":"fill","o":"https://mail.example.com","id":"c1","s":"%1","f":"p"})";

// A request started now whose answer arrives later.
struct Waiting {
    // Held by the test and by the answer's callback together, so a late answer still has somewhere
    // to go. The inner optional is empty until then.
    std::shared_ptr<std::optional<std::string>> line = std::make_shared<std::optional<std::string>>();
};

Waiting send(AutofillServer& server, const std::string& request) {
    Waiting waiting;
    QCoro::Task<AutofillResponse> handling = server.handle(request);
    detach(QCoreApplication::instance(), std::move(handling), [line = waiting.line](AutofillResponse response) { *line = response.encode(); });
    return waiting;
}

class AutofillHolderTest : public AutofillTest {
protected:
    // A secret for mail.example.com with a password field "p", at the top level.
    std::string addMail(const std::string& name = "Mail") {
        const crypto::VaultSession session = master();
        OpenNode root = rootOf(session);
        OpenNode mail = make(session, name, crypto::NodeType::secret, &root);
        crypto::NodePayload payload = stored(mail);
        payload.fields = {field("u", "url", "https://mail.example.com").toJson(),
                          field("p", "password", "hunter2").toJson()};
        rewrite(mail, payload);
        return mail.id;
    }

    // Unlocks with the client "c1" known to the server.
    void unlockPaired() {
        unlock();
        ASSERT_NE(autofill.server(), nullptr);
        autofill.server()->pairClientForTesting("c1");
    }

    // Sends a fill of the secret's password from the paired client "c1" and waits until it
    // waits for the user.
    Waiting fill(const std::string& secretId) {
        // Counted before sending, so this also works with a request already waiting: from 1 the
        // wait ends at 2. It ends on any change, so the check after it insists on one more.
        const int before = autofill.waitingCount();
        const std::string request = QString::fromLatin1(kFillPassword).arg(QString::fromStdString(secretId)).toStdString();
        Waiting waiting = send(*autofill.server(), request);
        runLoopUntil([&] { return autofill.waitingCount() != before; });
        EXPECT_EQ(autofill.waitingCount(), before + 1);
        return waiting;
    }
};

TEST_F(AutofillHolderTest, UnlockStartsTheServerAndLockStopsIt) {
    EXPECT_EQ(autofill.server(), nullptr);
    unlock();
    ASSERT_NE(autofill.server(), nullptr);
    EXPECT_TRUE(autofill.server()->isListening());
    EXPECT_TRUE(std::filesystem::exists(portFile()));

    lock();
    EXPECT_EQ(autofill.server(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(portFile()));

    // A new session gets a new server.
    unlock();
    ASSERT_NE(autofill.server(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(portFile()));
    autofill.dispose();
    settle();
    EXPECT_EQ(autofill.server(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(portFile()));
}

// A browser that connected while the vault was open keeps its connection over a lock and
// hears that the vault is locked; the stopped server goes once that connection ends.
TEST_F(AutofillHolderTest, ABrowserConnectedBeforeLockingHearsTheVaultIsLocked) {
    unlock();
    // Turns null when the server object is destroyed. After the lock autofill.server() is null
    // already, so this is what shows the stopped server going later.
    const QPointer<AutofillServer> served = autofill.server();
    ASSERT_TRUE(served && served->port());
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, *served->port());
    ASSERT_TRUE(browser.waitForConnected(5000));
    const auto status = [&] {
        // A raw string takes no escapes, so the newline that ends the request is joined on as an
        // ordinary literal. readLine() keeps the newline of the answer, hence the one in the
        // expected texts.
        browser.write(R"({"t":"status","id":"x"})" "\n");
        runLoopUntil([&] { return browser.canReadLine(); });
        return browser.readLine().toStdString();
    };
    EXPECT_EQ(status(), "{\"t\":\"status\",\"u\":true,\"p\":false}\n");

    lock();
    EXPECT_EQ(autofill.server(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(portFile()));
    // Same connection, same client: only u has changed, from true to false. The client x was never
    // paired, so p is false both times.
    EXPECT_EQ(status(), "{\"t\":\"status\",\"u\":false,\"p\":false}\n");
    EXPECT_EQ(browser.state(), QAbstractSocket::ConnectedState);

    browser.disconnectFromHost();
    EXPECT_TRUE(runLoopUntil([&] { return served.isNull(); }));
}

TEST_F(AutofillHolderTest, AFailedStartLeavesAutofillOffSilently) {
    // Covers the HOME the fixture set, so the start has no home folder for the port file. unlock()
    // must still settle, with no server.
    EnvOverride noHome("HOME", nullptr);
    EnvOverride noProfile("USERPROFILE", nullptr);
    unlock();
    EXPECT_EQ(autofill.server(), nullptr);
}

TEST_F(AutofillHolderTest, AnApprovalWithinTheTimeGivesTheValue) {
    const std::string mail = addMail();
    unlockPaired();
    QSignalSpy changes(&autofill, &Autofill::changed);
    const Waiting request = fill(mail);
    ASSERT_TRUE(autofill.state());
    EXPECT_EQ(autofill.state()->origin(), "https://mail.example.com");
    EXPECT_EQ(autofill.state()->entryName(), "Mail");
    EXPECT_EQ(autofill.state()->fieldLabel(), "Password");
    EXPECT_EQ(autofill.state()->requester(), "Browser");
    EXPECT_EQ(changes.count(), 1);

    timers->advance(SessionAutofillVault::kApprovalTimeout - std::chrono::seconds(1));
    autofill.resolveApproval(true, *autofill.state());
    pumpEvents();
    EXPECT_EQ(*request.line, R"({"t":"value","v":"hunter2"})");
    EXPECT_FALSE(autofill.state());
}

TEST_F(AutofillHolderTest, NoAnswerWithinTheTimeDeclines) {
    const std::string mail = addMail();
    unlockPaired();
    const Waiting request = fill(mail);
    ASSERT_TRUE(autofill.state());
    // Copied because state() empties when the time runs out, and the late answer still has to name
    // this approval.
    const PendingApproval shown = *autofill.state();

    timers->advance(SessionAutofillVault::kApprovalTimeout);
    pumpEvents();
    EXPECT_EQ(*request.line, R"({"t":"refused","r":"declined"})");
    EXPECT_FALSE(autofill.state());
    autofill.resolveApproval(true, shown);  // too late: nothing changes
    EXPECT_EQ(*request.line, R"({"t":"refused","r":"declined"})");
}

TEST_F(AutofillHolderTest, AnAnswerReachesTheRequestTheDialogShowedAndTheNewerOneWaitsItsTurn) {
    const std::string mail = addMail();
    const std::string bank = addMail("Bank");
    unlockPaired();
    const Waiting first = fill(mail);
    ASSERT_TRUE(autofill.state());
    const PendingApproval shown = *autofill.state();
    const Waiting second = fill(bank);
    ASSERT_EQ(autofill.waitingCount(), 2);
    EXPECT_EQ(autofill.state(), shown);

    // The newer request left the approval on show alone, so this yes goes to Mail; Bank comes up
    // only once that is settled.
    autofill.resolveApproval(true, shown);
    pumpEvents();
    EXPECT_EQ(*first.line, R"({"t":"value","v":"hunter2"})");
    ASSERT_TRUE(autofill.state());
    EXPECT_EQ(autofill.state()->entryName(), "Bank");
    autofill.resolveApproval(false, *autofill.state());
    pumpEvents();
    EXPECT_EQ(*second.line, R"({"t":"refused","r":"declined"})");
    EXPECT_FALSE(autofill.state());
}

TEST_F(AutofillHolderTest, ARequestThatTimesOutBeforeItsTurnIsDropped) {
    const std::string mail = addMail();
    unlockPaired();
    const Waiting first = fill(mail);
    ASSERT_TRUE(autofill.state());
    const PendingApproval shown = *autofill.state();
    // A request's time runs from its own arrival, not from its turn. The first is 30 seconds old
    // when the second comes; 60 more take it to 90 and out, with the second at 60 and now on show,
    // and the last 30 take that to 90 too.
    timers->advance(std::chrono::seconds(30));
    const Waiting second = fill(mail);
    ASSERT_EQ(autofill.waitingCount(), 2);
    timers->advance(std::chrono::seconds(60));  // the first runs out
    pumpEvents();
    EXPECT_EQ(*first.line, R"({"t":"refused","r":"declined"})");
    ASSERT_TRUE(autofill.state());
    EXPECT_NE(autofill.state(), shown);
    timers->advance(std::chrono::seconds(30));  // and the second
    pumpEvents();
    EXPECT_EQ(*second.line, R"({"t":"refused","r":"declined"})");
    EXPECT_EQ(autofill.waitingCount(), 0);
}

TEST_F(AutofillHolderTest, AnAnswerAfterLockingReleasesNothing) {
    const std::string mail = addMail();
    unlockPaired();
    const Waiting request = fill(mail);
    ASSERT_TRUE(autofill.state());
    const PendingApproval shown = *autofill.state();

    // The lock itself declines the waiting request; the yes after it names an approval that is
    // gone and must not turn the refusal into a value.
    lock();
    EXPECT_FALSE(autofill.state());
    autofill.resolveApproval(true, shown);
    pumpEvents();
    EXPECT_EQ(*request.line, R"({"t":"refused","r":"declined"})");
    EXPECT_FALSE(std::filesystem::exists(portFile()));
}

}  // namespace
}  // namespace ostrel::test
