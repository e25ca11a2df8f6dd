/*
 * Tests the autofill server in two ways: some requests go straight to its handler and the encoded
 * reply is compared, others travel over TCP from a Python child process or a Qt socket. Every
 * fixture test gets a temporary home folder, a fake vault whose public fields it sets, and a
 * server built on that vault. The server runs on the test's own event loop, so a test that waits
 * for it has to turn that loop through the helpers. Only tests that use a socket or the port file
 * need start() first; the handler answers without it.
 */
#include "application/data/autofill/autofill_server.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThreadPool>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "application/core/async/worker_pool.h"
#include "tests/application/data/autofill/fake_autofill_vault.h"
#include "tests/support/env_override.h"
#include "tests/support/qt/run_process.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel {
namespace {

using protocol::AutofillRefusal;
using protocol::AutofillResponse;
using protocol::OriginMatch;
using test::field;

// A client that is not ours: connects to the port given (or read from the file given),
// sends the bytes it reads from its input, and prints what comes back until it has the number of
// lines asked for, then "EOF" or "RESET" when the server ended the connection first.
constexpr const char* kClient = R"(
import socket, sys
where = sys.argv[1]
port = int(where) if where.isdigit() else int(open(where).read())
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(sys.stdin.buffer.read())
want = int(sys.argv[2])
got = b""
end = ""
try:
    while got.count(b"\n") < want:
        chunk = s.recv(65536)
        if not chunk:
            end = "EOF\n"
            break
        got += chunk
except ConnectionResetError:
    end = "RESET\n"
sys.stdout.write(got.decode("utf-8") + end)
)";

using ClientRun = test::ProcessRun;

// Runs the client (under `wrapper` when given, such as another user's id) while the event
// loop serves it.
ClientRun runClient(const std::string& where, const QByteArray& bytes, int lines, QStringList wrapper = {}) {
    // The first element becomes the program. With a wrapper, the whole python command turns into
    // the wrapper's last arguments; without one, takeFirst() yields /usr/bin/python3 itself.
    QStringList arguments = wrapper;
    arguments << "/usr/bin/python3" << "-c" << kClient << QString::fromStdString(where) << QString::number(lines);
    const QString program = arguments.takeFirst();
    // Longer than the client's own ten-second socket timeout, so a server that says nothing at all
    // ends the script first, with an uncaught timeout error and a non-zero exit code.
    return test::runProcess(program, arguments, bytes, std::chrono::seconds(20));
}

// Builds everything afresh for each test but starts nothing, so a test can still plant files,
// replace entries or change HOME before the server first touches the disk.
class AutofillServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureQtApplication();
        // The entry that most requests below name: n1 with f1 as user name and f2 as password.
        // Tests that need other entries replace the whole vector.
        m_vault->stored = {AutofillEntry{"n1", "Mail", {"https://mail.example.com"},
                                         {field("f1", "username", "ann"), field("f2", "password", "hunter2")}}};
    }

    // Spelled out here instead of asked of the server, so that moving the file shows up as a
    // failing test.
    std::filesystem::path portFile() const { return m_home / ".ostrel" / "autofill.port"; }
    // Goes past the socket and its line splitting, so neither the request nor the expected reply
    // carries the line end that the Python client sends and prints.
    std::string answer(const std::string& line) {
        return test::runTask(m_server.handle(line)).encode();
    }

    // The order of these members matters. The folder exists before HOME names it, and on the way
    // out the server goes first, while HOME and the folder are still there.
    test::TempDir m_home;
    test::EnvOverride m_homeVariable{"HOME", m_home.path().c_str()};
    // Shared with the server, so a field changed through this pointer in the middle of a test
    // shows in the next answer.
    std::shared_ptr<test::FakeAutofillVault> m_vault = std::make_shared<test::FakeAutofillVault>();
    AutofillServer m_server{m_vault};
};

TEST_F(AutofillServerTest, WritesAPrivatePortFileOfDigitsAndRemovesItOnStop) {
    test::runTask(m_server.start());
    ASSERT_TRUE(m_server.port());
    std::ifstream in(portFile(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Compares every byte. The Python client's int() would forgive a trailing newline; this check
    // does not.
    EXPECT_EQ(content.str(), std::to_string(*m_server.port()));

    struct stat file {};
    // lstat describes the path itself, so a link left there would be reported with its own mode,
    // not with its target's.
    ASSERT_EQ(::lstat(portFile().c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::lstat(portFile().parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    test::runTask(m_server.stop());
    EXPECT_FALSE(std::filesystem::exists(portFile()));
    EXPECT_FALSE(m_server.isListening());
    test::runTask(m_server.stop());  // a missing file is fine
}

// The start comes in the turn that opens the vault: the file, synced to disk, is written
// off the loop. With every worker of the vault's pool held, the start has returned to the
// loop listening, its file not there yet; it comes once a worker is free.
TEST_F(AutofillServerTest, ThePortFileIsWrittenOffTheLoop) {
    QThreadPool* pool = vaultPool();
    std::promise<void> release;
    // Shared, because each held job keeps its own copy to wait on and the one set_value() below
    // has to wake them all.
    const std::shared_future<void> released = release.get_future().share();
    std::vector<QFuture<void>> held;
    // One blocking job for each thread the pool may have, so whatever is queued after them cannot
    // begin until the release.
    for (int i = 0; i < pool->maxThreadCount(); ++i) held.push_back(runOnPool(pool, [released] { released.wait(); }));

    // A QCoro task runs from the call up to its first suspension, so by the time start() returns
    // here it is listening and has a port, with the file still to come.
    QCoro::Task<> starting = m_server.start();
    EXPECT_TRUE(m_server.port());
    // Not a race: no worker is free to write the file before the release below.
    EXPECT_FALSE(std::filesystem::exists(portFile()));
    // Has to come before runTask: the start waits for a worker, and while all of them are held it
    // could not finish.
    release.set_value();
    test::runTask(std::move(starting));
    std::ifstream in(portFile(), std::ios::binary);
    std::stringstream digits;
    digits << in.rdbuf();
    EXPECT_EQ(digits.str(), std::to_string(*m_server.port()));
    // The pool outlives this test, so its workers are seen to be free again before the test ends.
    for (QFuture<void>& job : held) job.waitForFinished();
}

// A plain open for writing would follow the link and replace "keep" in the target with a port
// number. The link itself must be gone after the start, and the target unchanged.
TEST_F(AutofillServerTest, NeverWritesThroughALinkPlacedAtThePortFile) {
    std::filesystem::create_directories(portFile().parent_path());
    const std::filesystem::path target = m_home / "target";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the server starts.
    std::ofstream(target) << "keep";
    std::filesystem::create_symlink(target, portFile());

    test::runTask(m_server.start());
    EXPECT_FALSE(std::filesystem::is_symlink(portFile()));
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

TEST_F(AutofillServerTest, StartNeedsAHomeDirectory) {
    // Hides the fixture's HOME until this test ends. Without a home folder there is no path for
    // the port file, which stop() needs as much as start() does, so both throw.
    test::EnvOverride home("HOME", nullptr);
    test::EnvOverride profile("USERPROFILE", "");
    EXPECT_THROW(test::runTask(m_server.start()), std::runtime_error);
    EXPECT_THROW(test::runTask(m_server.stop()), std::runtime_error);
}

TEST_F(AutofillServerTest, AnswersARealClientLineByLineInRequestOrder) {
    // With the vault locked, a status is still answered, with "u" false. The lookup and the fill
    // are refused as notPaired, not as locked, because pairing is checked first.
    m_vault->unlocked = false;
    test::runTask(m_server.start());
    // One write: an empty line, broken JSON, pair, status, lookup and fill from a client
    // nobody paired; LF, CRLF and a lone CR end lines alike.
    const QByteArray requests = "\n{\"t\":\r\n{\"t\":\"pair\",\"c\":\"anything\"}\r"
                                "{\"t\":\"status\",\"id\":\"x\"}\n"
                                "{\"t\":\"lookup\",\"o\":\"https://mail.example.com\",\"id\":\"x\"}\n"
                                "{\"t\":\"fill\",\"o\":\"https://mail.example.com\",\"id\":\"x\",\"s\":\"n1\",\"f\":\"f2\"}\n";
    // Six line ends, six answers: the empty line, the broken JSON up to CRLF, the pair up to a
    // lone CR, then status, lookup and fill. Were CRLF taken as two ends, an extra malformed
    // answer would push the later ones down.
    const ClientRun locked = runClient(portFile().string(), requests, 6);
    ASSERT_EQ(locked.exitCode, 0) << locked.err;
    EXPECT_EQ(locked.out,
              "{\"t\":\"refused\",\"r\":\"malformed\"}\n"
              "{\"t\":\"refused\",\"r\":\"malformed\"}\n"
              "{\"t\":\"refused\",\"r\":\"notPaired\"}\n"
              "{\"t\":\"status\",\"u\":false,\"p\":false}\n"
              "{\"t\":\"refused\",\"r\":\"notPaired\"}\n"
              "{\"t\":\"refused\",\"r\":\"notPaired\"}\n");

    m_vault->unlocked = true;
    const ClientRun unlocked = runClient(portFile().string(), "{\"t\":\"status\",\"id\":\"x\"}\n", 1);
    EXPECT_EQ(unlocked.out, "{\"t\":\"status\",\"u\":true,\"p\":false}\n");

    // A paired client: the fill waits for the user, the status after it does not, and
    // still the answers leave in the order of the requests.
    m_server.pairClientForTesting("c1");
    // Long enough for the status, which asks nobody, to be ready well before the fill. A server
    // that sent each answer as soon as it was ready would put the status first here.
    m_vault->approvalDelay = std::chrono::milliseconds(300);
    const ClientRun paired = runClient(
        portFile().string(),
        "{\"t\":\"fill\",\"o\":\"https://mail.example.com\",\"id\":\"c1\",\"s\":\"n1\",\"f\":\"f2\"}\n"
        "{\"t\":\"status\",\"id\":\"c1\"}\n"
        "{\"t\":\"lookup\",\"o\":\"https://mail.example.com/login\",\"id\":\"c1\"}\n",
        3);
    // The lookup's /login path plays no part in the match, which is still exact. Both fields were
    // made without a label, so each shows the name of its kind.
    EXPECT_EQ(paired.out,
              "{\"t\":\"value\",\"v\":\"hunter2\"}\n"
              "{\"t\":\"status\",\"u\":true,\"p\":true}\n"
              "{\"t\":\"candidates\",\"c\":[{\"s\":\"n1\",\"n\":\"Mail\",\"f\":{\"f1\":\"Username\",\"f2\":"
              "\"Password\"},\"m\":\"exact\"}]}\n");
}

TEST_F(AutofillServerTest, DropsAConnectionAtBytesThatAreNotUtf8) {
    test::runTask(m_server.start());
    // The first case hides its bad byte inside a request that is otherwise well formed. The others
    // are bare sequences: c0 af spells "/" in two bytes, ed a0 80 would be U+D800, and f4 90 80 80
    // would be U+110000, one past the last code point.
    const std::pair<const char*, QByteArray> cases[] = {
        {"a stray continuation byte", QByteArray("{\"t\":\"status\",\"id\":\"\x80\"}\n")},
        {"an overlong slash", QByteArray("\xc0\xaf\n")},
        {"a surrogate", QByteArray("\xed\xa0\x80\n")},
        {"past U+10FFFF", QByteArray("\xf4\x90\x80\x80\n")},
    };
    for (const auto& [name, bytes] : cases) {
        // Nothing is answered, not even the good line after the bad bytes.
        const ClientRun run = runClient(portFile().string(), bytes + "{\"t\":\"status\",\"id\":\"x\"}\n", 1);
        // Both endings count, since closing a socket that still has unread input can reach the
        // peer as a reset. Comparing the whole output also shows that no answer came before the
        // end.
        EXPECT_TRUE(run.out == "EOF\n" || run.out == "RESET\n") << name << ": " << run.out;
    }
}

TEST_F(AutofillServerTest, DropsAConnectionWhoseLineIsTooLong) {
    test::runTask(m_server.start());
    // The limit counts the line without its end: one byte more than kMaxLineBytes is dropped,
    // while exactly kMaxLineBytes plus the newline is read.
    const QByteArray longLine(AutofillServer::kMaxLineBytes + 1, 'a');
    const ClientRun run = runClient(portFile().string(), longLine + "\n", 1);
    EXPECT_TRUE(run.out == "EOF\n" || run.out == "RESET\n") << run.out;
    // A line at the limit is still read (and refused as malformed).
    const ClientRun atLimit = runClient(portFile().string(), QByteArray(AutofillServer::kMaxLineBytes, 'a') + "\n", 1);
    EXPECT_EQ(atLimit.out, "{\"t\":\"refused\",\"r\":\"malformed\"}\n");
}

TEST_F(AutofillServerTest, RefusesAClientOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    test::runTask(m_server.start());
    // Passed as digits, not as the file's path: the file has mode 0600 in a folder of mode 0700,
    // so user 65534 could not read the port from it.
    const std::string port = std::to_string(*m_server.port());
    const QStringList nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const ClientRun other = runClient(port, "{\"t\":\"status\",\"id\":\"x\"}\n", 1, nobody);
    // Zero means that setpriv worked and the client did connect, so the ending checked next is the
    // server's doing and not a client that never ran.
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_TRUE(other.out == "EOF\n" || other.out == "RESET\n") << other.out;
    // The same client as this user is answered.
    const ClientRun same = runClient(port, "{\"t\":\"status\",\"id\":\"x\"}\n", 1);
    EXPECT_EQ(same.out, "{\"t\":\"status\",\"u\":true,\"p\":false}\n");
}

TEST_F(AutofillServerTest, RefusesConnectionsBeyondTheCap) {
    test::runTask(m_server.start());
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < AutofillServer::kMaxConnections; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, *m_server.port());
        // Returns once the TCP handshake is done, which the system completes for a listening
        // socket by itself. The server counts the connection only when its event loop runs.
        ASSERT_TRUE(socket->waitForConnected(5000));
        open.push_back(std::move(socket));
    }
    // Turns the loop until the server has taken them all in; without it the next client could
    // arrive below the cap and be answered.
    test::runLoopUntil([&] { return m_server.connectionCount() == AutofillServer::kMaxConnections; });
    EXPECT_EQ(m_server.connectionCount(), AutofillServer::kMaxConnections);
    const ClientRun refused = runClient(portFile().string(), "{\"t\":\"status\",\"id\":\"x\"}\n", 1);
    EXPECT_TRUE(refused.out == "EOF\n" || refused.out == "RESET\n") << refused.out;

    // Destroying the socket closes it, but the server learns of that on the event loop. The wait
    // below keeps the next client from coming while the old connection still counts.
    open.pop_back();
    test::runLoopUntil([&] { return m_server.connectionCount() < AutofillServer::kMaxConnections; });
    const ClientRun admitted = runClient(portFile().string(), "{\"t\":\"status\",\"id\":\"x\"}\n", 1);
    EXPECT_EQ(admitted.out, "{\"t\":\"status\",\"u\":true,\"p\":false}\n");
}

TEST_F(AutofillServerTest, AConnectionFromBeforeStopIsStillAnswered) {
    test::runTask(m_server.start());
    const quint16 port = *m_server.port();
    QTcpSocket open;
    open.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(open.waitForConnected(5000));
    // The server must have accepted the connection before the stop; one still waiting in the
    // listener's queue would go down with the listener.
    test::runLoopUntil([&] { return m_server.connectionCount() != 0; });
    ASSERT_EQ(m_server.connectionCount(), 1);

    test::runTask(m_server.stop());
    // Changed after the stop, so "u" false in the reply shows that it was worked out then, from
    // the vault as it is now.
    m_vault->unlocked = false;
    open.write("{\"t\":\"status\",\"id\":\"x\"}\n");
    test::runLoopUntil([&] { return open.canReadLine(); });
    EXPECT_EQ(open.readLine().toStdString(), "{\"t\":\"status\",\"u\":false,\"p\":false}\n");

    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(5000));
    // Refused, not timed out: nothing listens on the port any more, although the earlier
    // connection is still open.
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(AutofillServerTest, AHandlerErrorIsAnsweredAsARefusal) {
    m_server.pairClientForTesting("c1");
    // The fake throws after it has suspended, so the error comes out of the awaited task and not
    // out of the call. The client gets an ordinary refusal without the exception's text.
    m_vault->failEntries = true;
    const std::string lookup = R"({"t":"lookup","o":"https://mail.example.com","id":"c1"})";
    EXPECT_EQ(answer(lookup), R"({"t":"refused","r":"notPermitted"})");
    m_vault->unlocked = false;  // closed while walking: that is what the client hears
    EXPECT_EQ(answer(R"({"t":"lookup","o":"https://mail.example.com","id":"c1"})"), R"({"t":"refused","r":"locked"})");
}

TEST_F(AutofillServerTest, RefusalsComeInTheirOrder) {
    // One request with three things wrong: client not paired, vault locked, origin not a site.
    // Each step below mends one of them and uncovers the next refusal, which fixes the order of
    // the checks.
    const std::string lookup = R"({"t":"lookup","o":"not a site","id":"c1"})";
    m_vault->unlocked = false;
    EXPECT_EQ(answer(lookup), R"({"t":"refused","r":"notPaired"})");
    m_server.pairClientForTesting("c1");
    EXPECT_EQ(answer(lookup), R"({"t":"refused","r":"locked"})");
    m_vault->unlocked = true;
    EXPECT_EQ(answer(lookup), R"({"t":"refused","r":"malformed"})");
    // Refused although "c" holds the id of a client that is already paired.
    EXPECT_EQ(answer(R"({"t":"pair","c":"c1"})"), R"({"t":"refused","r":"notPaired"})");

    // Stopping forgets every paired client.
    test::runTask(m_server.start());
    test::runTask(m_server.stop());
    // An id the server does not know gets a status with "p" false, not a refusal.
    EXPECT_EQ(answer(R"({"t":"status","id":"c1"})"), R"({"t":"status","u":true,"p":false})");
}

TEST_F(AutofillServerTest, LookupSortsAndOmits) {
    m_server.pairClientForTesting("c1");
    // The exact match is stored last and has to come out first. "none" belongs to another site,
    // and "blank" has only an empty and a whitespace address; neither may appear.
    m_vault->stored = {
        AutofillEntry{"related", "Old login", {"https://login.example.com"}, {field("u", "username", "a")}},
        AutofillEntry{"none", "Elsewhere", {"https://example.org"}, {field("u", "username", "b")}},
        AutofillEntry{"blank", "Blank", {"", "  "}, {field("u", "username", "c")}},
        AutofillEntry{"exact",
                      "Mail",
                      {"https://other.net", "mail.example.com", "https://example.com"},
                      {field("u", "username", "d"), field("photo", "image", "m1"), field("p", "password", "x", "PIN"),
                       field("u", "email", "d@example.com", "Login")}},
    };
    // The port and path of the origin do not spoil the exact match, nor does the stored address
    // lacking a scheme. The best address decides: "exact" also lists example.com, which alone
    // would make it a related domain. The image field is left out, and of the two fields with id
    // "u" the later one's label, "Login", is shown.
    EXPECT_EQ(answer(R"({"t":"lookup","o":"https://mail.example.com:443/inbox","id":"c1"})"),
              R"({"t":"candidates","c":[)"
              R"({"s":"exact","n":"Mail","f":{"u":"Login","p":"PIN"},"m":"exact"},)"
              R"({"s":"related","n":"Old login","f":{"u":"Username"},"m":"relatedDomain"}]})");
    // No match gives an empty list, not a refusal.
    EXPECT_EQ(answer(R"({"t":"lookup","o":"https://nowhere.test","id":"c1"})"), R"({"t":"candidates","c":[]})");
}

TEST_F(AutofillServerTest, FillQualifiesSecretFieldAndOrigin) {
    m_server.pairClientForTesting("c1");
    // Two entries share the id n1, and the first one wins: f1 below yields "ann", not "other".
    m_vault->stored = {
        AutofillEntry{"n1", "Mail", {"https://mail.example.com"},
                      {field("f1", "username", "ann"), field("f2", "password", "hunter2", "Mail password"),
                       field("f3", "image", "m1"), field("f4", "note", "any kind qualifies")}},
        AutofillEntry{"n1", "Shadow", {"https://mail.example.com"}, {field("f1", "username", "other")}},
    };
    const auto fill = [&](const char* origin, const char* secret, const char* fieldId) {
        return answer(std::string(R"({"t":"fill","id":"c1","o":")") + origin + R"(","s":")" + secret +
                      R"(","f":")" + fieldId + R"("})");
    };
    // An image field, an unknown field, an unknown entry and a site that does not match all get
    // the same notPermitted, so the reply does not tell them apart. An http origin is malformed,
    // even for the right host.
    const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
        {"https://mail.example.com", "n1", "f2", R"({"t":"value","v":"hunter2"})"},
        {"https://example.com", "n1", "f1", R"({"t":"value","v":"ann"})"},  // related domain
        {"https://mail.example.com", "n1", "f4", R"({"t":"value","v":"any kind qualifies"})"},
        {"https://mail.example.com", "n1", "f3", R"({"t":"refused","r":"notPermitted"})"},
        {"https://mail.example.com", "n1", "f9", R"({"t":"refused","r":"notPermitted"})"},
        {"https://mail.example.com", "n9", "f1", R"({"t":"refused","r":"notPermitted"})"},
        {"https://example.org", "n1", "f1", R"({"t":"refused","r":"notPermitted"})"},
        {"http://mail.example.com", "n1", "f1", R"({"t":"refused","r":"malformed"})"},
    };
    for (const auto& [origin, secret, fieldId, expected] : cases) {
        EXPECT_EQ(fill(origin, secret, fieldId), expected) << origin << " " << secret << " " << fieldId;
    }
    // Stops the test here if nothing was asked, since the lines below index the first element.
    ASSERT_FALSE(m_vault->asked.empty());
    EXPECT_EQ(m_vault->asked[0].requester, "Browser");
    // The first question comes from the first row, f2, and shows the label given to the field, not
    // the name of its kind.
    EXPECT_EQ(m_vault->asked[0].fieldLabel, "Mail password");
    EXPECT_EQ(m_vault->asked[0].origin, "https://mail.example.com");
    EXPECT_EQ(m_vault->asked[0].entryName, "Mail");
    // The rows above asked an unspecified number of times, so the declined fill is measured
    // against this count.
    const std::size_t askedBefore = m_vault->asked.size();

    // The request that yielded "hunter2" above now gets declined, after exactly one more question.
    m_vault->approval = false;
    EXPECT_EQ(fill("https://mail.example.com", "n1", "f2"), R"({"t":"refused","r":"declined"})");
    EXPECT_EQ(m_vault->asked.size(), askedBefore + 1);
}

}  // namespace
}  // namespace ostrel
