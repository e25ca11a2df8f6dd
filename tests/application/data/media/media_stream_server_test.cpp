#include "application/data/media/media_stream_server.h"

#include <sys/ioctl.h>

#include <filesystem>
#include <fstream>

#include <QEventLoop>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include "application/data/media/http_request_head.h"
#include "crypto/primitives/crypto_errors.h"
#include "tests/application/data/media/http_client.h"
#include "tests/application/data/media/media_fixture.h"
#include "tests/support/qt/run_task.h"
#include "tests/support/qt/wait_until.h"

namespace ostrel {
namespace {

using test::httpFetch;

// What has reached a client socket: what Qt took from it and what the kernel holds.
qint64 bytesQueuedFor(const QTcpSocket& socket) {
    int inKernel = 0;
    if (::ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &inKernel) != 0) inKernel = 0;
    return socket.bytesAvailable() + inKernel;
}

class MediaStreamServerTest : public test::MediaFixture {
public:
    MediaStreamServerTest() { test::ensureQtApplication(); }

    // Stores the plaintext and registers it; returns the stream URL.
    std::string serve(const Bytes& text, const std::string& mime = "video/mp4") {
        m_stored = files.store(kId, mime, m_nodeKey, text);
        return server.serve(files.pathOf(m_stored.fileName), kId, files.unwrapKey(m_stored, m_nodeKey), mime);
    }

    static std::string slice(const Bytes& text, std::size_t from, std::size_t to) {
        return std::string(text.begin() + static_cast<std::ptrdiff_t>(from), text.begin() + static_cast<std::ptrdiff_t>(to));
    }

    static constexpr const char* kId = "0123456789abcdef0123456789abcdef";
    crypto::SecureBytes m_nodeKey = newKey();
    StoredMedia m_stored;
    MediaStreamServer server{backend};
};

struct RangeCase {
    const char* name;
    std::optional<std::string> range;
    int status;
    std::size_t from, to;  // the body is plaintext [from, to)
    std::optional<std::string> contentRange;
};

class StreamRangeTest : public MediaStreamServerTest, public ::testing::Test,
                        public ::testing::WithParamInterface<RangeCase> {};

// A 100-byte plaintext, every range form over a real loopback socket.
TEST_P(StreamRangeTest, AnswersTheRangeTable) {
    const RangeCase& c = GetParam();
    const Bytes text = pattern(100);
    test::HttpReply reply = httpFetch(serve(text), c.range);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, slice(text, c.from, c.to));
    if (c.contentRange) {
        EXPECT_EQ(reply.headers["content-range"], *c.contentRange);
    } else {
        EXPECT_FALSE(reply.headers.contains("content-range"));
    }
    if (c.status != 416) {
        EXPECT_EQ(reply.headers["content-length"], std::to_string(c.to - c.from));
        EXPECT_EQ(reply.headers["content-type"], "video/mp4");
        EXPECT_EQ(reply.headers["cache-control"], "no-store, no-cache, must-revalidate");
        EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, StreamRangeTest,
    ::testing::Values(RangeCase{"none", std::nullopt, 200, 0, 100, std::nullopt},
                      RangeCase{"open", "bytes=0-", 206, 0, 100, "bytes 0-99/100"},
                      RangeCase{"closed", "bytes=10-19", 206, 10, 20, "bytes 10-19/100"},
                      RangeCase{"pastEnd", "bytes=0-999999", 206, 0, 100, "bytes 0-99/100"},
                      RangeCase{"suffix", "bytes=-30", 206, 70, 100, "bytes 70-99/100"},
                      RangeCase{"longSuffix", "bytes=-500", 206, 0, 100, "bytes 0-99/100"},
                      RangeCase{"startAtEnd", "bytes=100-", 416, 0, 0, "bytes */100"},
                      RangeCase{"backwards", "bytes=5-3", 200, 0, 100, std::nullopt},
                      RangeCase{"letters", "bytes=abc-10", 200, 0, 100, std::nullopt},
                      RangeCase{"zeroSuffix", "bytes=-0", 200, 0, 100, std::nullopt},
                      RangeCase{"bare", "bytes=", 200, 0, 100, std::nullopt},
                      RangeCase{"otherUnit", "items=0-5", 200, 0, 100, std::nullopt},
                      RangeCase{"upperCaseUnit", "Bytes=0-5", 200, 0, 100, std::nullopt},
                      RangeCase{"unreadableEnd", "bytes=10-abc", 206, 10, 100, "bytes 10-99/100"},
                      RangeCase{"firstOfMany", "bytes=0-9,50-59", 206, 0, 10, "bytes 0-9/100"}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

class StreamServerTest : public MediaStreamServerTest, public ::testing::Test {};

TEST_F(StreamServerTest, RangesAcrossChunksDecryptOnlyWhatTheyCover) {
    const Bytes text = pattern(300000);
    const std::string url = serve(text);
    EXPECT_EQ(httpFetch(url).body, slice(text, 0, text.size()));
    const std::uint64_t before = server.chunksDecrypted();
    test::HttpReply seek = httpFetch(url, "bytes=131070-131080");
    EXPECT_EQ(seek.status, 206);
    EXPECT_EQ(seek.body, slice(text, 131070, 131081));
    EXPECT_EQ(server.chunksDecrypted() - before, 2u);
}

// A long range that starts and ends inside chunks, read by a client far slower than the
// server: the kernel's buffers fill, take parts of writes and refuse others, and the body
// is still the plaintext's slice.
TEST_F(StreamServerTest, ALongRangeReachesASlowReaderWhole) {
    const Bytes text = pattern(256 * 65536 + 777);
    const std::string url = serve(text);
    const std::size_t from = 70000, to = 255 * 65536 + 100;
    QTcpSocket client;
    client.setReadBufferSize(65536);  // takes the body 64 KiB at a time
    QByteArray raw;
    QEventLoop loop;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        raw += client.readAll();
        QTest::qSleep(1);
    });
    QObject::connect(&client, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    client.connectToHost("127.0.0.1", *server.port());
    const std::string request = "GET " + QUrl(QString::fromStdString(url)).path().toStdString() +
                                " HTTP/1.1\r\nRange: bytes=" + std::to_string(from) + "-" + std::to_string(to - 1) +
                                "\r\n\r\n";
    client.write(request.data(), static_cast<qint64>(request.size()));
    loop.exec();
    raw += client.readAll();
    const std::string body = raw.mid(raw.indexOf("\r\n\r\n") + 4).toStdString();
    EXPECT_TRUE(raw.startsWith("HTTP/1.1 206 "));
    EXPECT_EQ(body.size(), to - from);
    EXPECT_TRUE(body == slice(text, from, to));
}

TEST_F(StreamServerTest, EmptyAttachmentAndHead) {
    const std::string empty = serve({});
    EXPECT_EQ(httpFetch(empty).status, 200);
    EXPECT_EQ(httpFetch(empty).headers["content-length"], "0");
    test::HttpReply unsatisfiable = httpFetch(empty, "bytes=0-");
    EXPECT_EQ(unsatisfiable.status, 416);
    EXPECT_EQ(unsatisfiable.headers["content-range"], "bytes */0");

    const std::string url = serve(pattern(100));
    test::HttpReply head = httpFetch(url, "bytes=10-19", "HEAD");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers["content-length"], "10");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(StreamServerTest, UnknownTokenAndRevokedTokenAre404AndLastRevokeCloses) {
    const std::string first = serve(pattern(100));
    const std::string second = serve(pattern(100));
    const auto port = server.port();
    ASSERT_TRUE(port);
    EXPECT_EQ(first.substr(0, 17), "http://127.0.0.1:");
    EXPECT_EQ(first.size(), std::string("http://127.0.0.1:").size() + std::to_string(*port).size() + 1 + 64);
    EXPECT_EQ(httpFetch("http://127.0.0.1:" + std::to_string(*port) + "/" + std::string(64, '0')).status, 404);
    EXPECT_EQ(httpFetch("http://127.0.0.1:" + std::to_string(*port) + "/").status, 404);
    EXPECT_EQ(httpFetch(first + "/anything/after").status, 200);

    server.revoke(first);
    EXPECT_EQ(httpFetch(first).status, 404);
    EXPECT_EQ(httpFetch(second).status, 200);
    server.revoke(second);
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(httpFetch(second).status, 0);
}

// A serve right after the last revoke must hand out a URL that answers: the closing
// server is forgotten at once and a new one bound.
TEST_F(StreamServerTest, ServeRightAfterRevokeBindsANewServer) {
    const std::string first = serve(pattern(100));
    server.revoke(first);
    const std::string again = serve(pattern(100));
    EXPECT_TRUE(server.isListening());
    EXPECT_EQ(httpFetch(again).status, 200);
    EXPECT_EQ(server.registrationCount(), 1u);
    test::runTask(server.stop());
    EXPECT_FALSE(server.isListening());
    EXPECT_EQ(server.registrationCount(), 0u);
}

TEST_F(StreamServerTest, TamperedChunkGives500AndTheRegistrationStays) {
    const Bytes text = pattern(200000);
    const std::string url = serve(text);
    {
        std::fstream file(files.pathOf(m_stored.fileName), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(9 + 4 + 30);  // inside the first chunk's ciphertext
        const char was = static_cast<char>(file.get());
        file.seekp(9 + 4 + 30);
        file.put(static_cast<char>(was ^ 0x55));
    }
    EXPECT_EQ(httpFetch(url, "bytes=0-10").status, 500);
    EXPECT_EQ(httpFetch(url, "bytes=70000-70010").status, 206);
    EXPECT_EQ(server.registrationCount(), 1u);
}

// A damaged chunk deep in the body cuts it short after what came before it, and the next
// answer is served as usual.
TEST_F(StreamServerTest, ADamagedLaterChunkCutsTheBody) {
    const Bytes text = pattern(20 * 65536);
    const std::string url = serve(text);
    {
        const std::streamoff at = 9 + 10 * (4 + 65536 + 40) + 4 + 30;  // inside chunk 10's ciphertext
        std::fstream file(files.pathOf(m_stored.fileName), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(at);
        const char was = static_cast<char>(file.get());
        file.seekp(at);
        file.put(static_cast<char>(was ^ 0x55));
    }
    test::HttpReply cut = httpFetch(url);
    EXPECT_EQ(cut.status, 200);
    EXPECT_LE(cut.body.size(), 10u * 65536);
    EXPECT_EQ(cut.body, slice(text, 0, cut.body.size()));
    EXPECT_EQ(httpFetch(url, "bytes=0-9").status, 206);
}

// Revoking a registration while a long body streams stops the workers opening it ahead and
// cuts the body at once, also for a client that has stopped reading (so nothing keeps the
// reader and its key alive); the token answers 404 from then on.
TEST_F(StreamServerTest, RevokeWhileStreamingCutsTheBody) {
    // Larger than loopback's socket buffers can hold at once: the server hands the kernel
    // as much as it takes, so a smaller body may already lie whole in the kernel before
    // the client has read enough to revoke.
    const Bytes text = pattern(1024 * 65536);
    const std::string url = serve(text);
    const std::string other = serve(pattern(100));  // keeps the server listening
    bool revoked = false;
    test::HttpReply cut = httpFetch(url, std::nullopt, "GET", [&](const QByteArray& raw) {
        if (!revoked && raw.size() > 300000) {
            revoked = true;
            server.revoke(url);
        }
    });
    EXPECT_TRUE(revoked);
    EXPECT_LT(cut.body.size(), text.size());
    EXPECT_EQ(cut.body, slice(text, 0, cut.body.size()));

    const std::string stalledUrl = serve(text);
    QTcpSocket stalled;
    stalled.setReadBufferSize(1);  // takes one byte and then leaves the rest in the kernel
    stalled.connectToHost("127.0.0.1", *server.port());
    ASSERT_TRUE(stalled.waitForConnected(5000));
    const std::string request = "GET " + QUrl(QString::fromStdString(stalledUrl)).path().toStdString() +
                                " HTTP/1.1\r\n\r\n";
    stalled.write(request.data(), static_cast<qint64>(request.size()));
    // The server fills what the sockets hold, its workers the ring, and waits: what reaches
    // the client past the head and the first chunk (opened on the loop) came from the
    // workers.
    ASSERT_TRUE(test::runLoopUntil([&] { return bytesQueuedFor(stalled) > 65536 + 4096; }));
    const std::uint64_t before = server.chunksDecrypted();
    server.revoke(stalledUrl);
    // The workers were stopped and joined by the revoke itself (their chunks are counted
    // once they have stopped), not left holding the reader until the client goes.
    EXPECT_GT(server.chunksDecrypted(), before);

    EXPECT_EQ(httpFetch(url).status, 404);
    EXPECT_EQ(httpFetch(other).status, 200);
}

TEST_F(StreamServerTest, ABadContainerIsNotRegistered) {
    const std::filesystem::path junk = dir / "junk";
    { std::ofstream(junk) << "not a container at all, not at all"; }
    EXPECT_THROW(server.serve(junk, kId, newKey(), "video/mp4"), crypto::DecryptionFailure);
    EXPECT_EQ(server.registrationCount(), 0u);
}

TEST(HttpRequestHeadTest, ParsesTokenAndFirstRange) {
    const auto head = HttpRequestHeads::parse(
        "GET /abc/def?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nRANGE:  bytes=1-2 \r\nrange: bytes=5-6\r\n\r\n");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, "GET");
    EXPECT_EQ(head->token, "abc");
    EXPECT_EQ(head->range, "bytes=1-2");
    EXPECT_FALSE(HttpRequestHeads::parse("garbage\r\n\r\n"));
    EXPECT_FALSE(HttpRequestHeads::parse("GET / HTTP/1.1\r\nno colon here\r\n\r\n"));
    EXPECT_FALSE(HttpRequestHeads::parse("GET / HTTP/1.1\r\n" + std::string(20000, 'a') + ": b\r\n\r\n"));
}

}  // namespace
}  // namespace ostrel
