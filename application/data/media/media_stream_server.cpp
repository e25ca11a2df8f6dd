#include "application/data/media/media_stream_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/uio.h>
#endif

#include "application/data/media/http_request_head.h"
#include "application/data/media/media_file_reader.h"
#include "application/data/media/media_read_ahead.h"
#include "crypto/primitives/chunked_cipher.h"
#include "crypto/primitives/crypto_backend.h"
#include "crypto/primitives/crypto_errors.h"

namespace ostrel {

struct MediaStreamServer::Registration {
    // Shared with the read-aheads of its answers, which its connections stop before the
    // registration lets the reader (and its key) go.
    std::shared_ptr<MediaFileReader> reader;
    std::string mime;
    std::vector<QPointer<MediaStreamConnection>> connections;
};

namespace {

constexpr std::int64_t kChunk = static_cast<std::int64_t>(crypto::ChunkedCipher::kChunkSize);
// How much of a body may wait in the socket's buffer before the next chunk is decrypted.
constexpr qint64 kHighWater = 1024 * 1024;
// A body longer than this many chunks is opened ahead by workers; shorter ones (a seek's
// first look) are opened on the event loop, so that they open nothing they do not send.
constexpr std::int64_t kReadAheadFrom = 4;
constexpr std::size_t kReadAheadWorkers = 2;
// Chunks a body's workers may hold open ahead of the socket (1 MiB).
constexpr std::size_t kReadAheadDepth = 16;
constexpr std::size_t kTokenBytes = 32;
constexpr const char* kHost = "http://127.0.0.1:";

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Internal Server Error";
    }
}

std::string tokenOf(const std::string& url) {
    std::string_view rest(url);
    if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
        const std::size_t path = rest.find('/', scheme + 3);
        rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
    }
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

// Writes as much of `parts`, in order, as the kernel takes now without waiting. Returns
// the bytes it took, 0 when it has no room, -1 when the connection is gone.
std::int64_t sendNow(qintptr descriptor, std::span<const ByteView> parts) {
#ifdef _WIN32
    std::array<WSABUF, kReadAheadDepth> buffers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        buffers[i].buf = reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(parts[i].data()));
        buffers[i].len = static_cast<ULONG>(parts[i].size());
    }
    DWORD sent = 0;
    if (WSASend(static_cast<SOCKET>(descriptor), buffers.data(), static_cast<DWORD>(parts.size()), &sent, 0, nullptr,
                nullptr) == SOCKET_ERROR) {
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    return static_cast<std::int64_t>(sent);
#else
    std::array<iovec, kReadAheadDepth> buffers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        buffers[i] = iovec{const_cast<std::uint8_t*>(parts[i].data()), parts[i].size()};
    }
    msghdr message{};
    message.msg_iov = buffers.data();
    message.msg_iovlen = parts.size();
    while (true) {
        const ssize_t sent = ::sendmsg(static_cast<int>(descriptor), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
#endif
}

}  // namespace

// One client connection: reads one request head, answers it, and streams the body a chunk
// at a time whenever the socket's buffer has drained below the high-water mark. The first
// chunk is opened on the event loop; a long body's later chunks are opened ahead by a few
// workers and handed to the kernel from their ring, so the loop mostly waits.
class MediaStreamConnection : public QObject {
public:
    MediaStreamConnection(MediaStreamServer& server, QTcpSocket* socket)
        : QObject(socket), m_server(server), m_socket(socket) {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
    ~MediaStreamConnection() override { dropReadAhead(); }

    // Stops the body's workers and resets the connection (its registration is revoked).
    void cut() {
        dropReadAhead();
        m_streaming = false;
        m_registration.reset();
        m_socket->abort();
    }

private:
    void onReadyRead() {
        const QByteArray incoming = m_socket->readAll();
        if (m_answered) return;
        m_buffer.append(incoming.constData(), static_cast<std::size_t>(incoming.size()));
        const auto end = HttpRequestHeads::headEnd(m_buffer);
        if (!end) {
            if (m_buffer.size() > HttpRequestHeads::kMaxHeadBytes) answerBare(400);
            return;
        }
        m_answered = true;
        const auto head = HttpRequestHeads::parse(std::string_view(m_buffer).substr(0, *end));
        m_buffer.clear();
        if (!head) return answerBare(400);
        answer(*head);
    }

    void answer(const HttpRequestHead& head) {
        m_registration = m_server.registration(head.token);
        if (!m_registration || !m_registration->reader) return answerBare(404);
        std::erase_if(m_registration->connections, [](const auto& gone) { return !gone; });
        m_registration->connections.push_back(this);
        MediaFileReader& reader = *m_registration->reader;
        std::int64_t length = 0;
        try {
            const std::uint64_t before = reader.chunksDecrypted();
            length = static_cast<std::int64_t>(reader.length());
            m_server.m_chunksDecrypted += reader.chunksDecrypted() - before;
        } catch (const crypto::DecryptionFailure&) {
            return answerBare(500);
        }
        const std::optional<ByteRange> range = parseByteRange(head.range, length);
        if (range && range->first >= length) {
            return answerBare(416, "content-range: bytes */" + std::to_string(length) + "\r\n");
        }
        m_next = range ? range->first : 0;
        m_end = std::min(range ? range->second : length - 1, length - 1) + 1;
        // The first chunk is opened before the head goes out, so a damaged file that is
        // caught here still gets its status.
        if (m_end > m_next) {
            try {
                m_pending = decrypt(m_next / kChunk);
            } catch (const crypto::DecryptionFailure&) {
                return answerBare(500);
            }
        }
        const std::int64_t bodyLength = m_end - m_next;
        std::string out = "HTTP/1.1 " + std::string(range ? "206 " : "200 ") + reason(range ? 206 : 200) + "\r\n";
        out += "content-type: " + m_registration->mime + "\r\n";
        out += std::string("cache-control: ") + MediaStreamServer::kCacheControl + "\r\n";
        out += "accept-ranges: bytes\r\n";
        out += "content-length: " + std::to_string(bodyLength) + "\r\n";
        if (range) {
            out += "content-range: bytes " + std::to_string(m_next) + "-" + std::to_string(m_next + bodyLength - 1) +
                   "/" + std::to_string(length) + "\r\n";
        }
        out += "connection: close\r\n\r\n";
        m_socket->write(out.data(), static_cast<qint64>(out.size()));
        if (head.method == "HEAD") m_end = m_next;
        const std::int64_t firstAhead = m_next / kChunk + 1;
        const std::int64_t endAhead = (m_end + kChunk - 1) / kChunk;
        if (endAhead - firstAhead >= kReadAheadFrom) {
            m_ahead = std::make_unique<MediaReadAhead>(
                m_registration->reader, static_cast<std::size_t>(firstAhead), static_cast<std::size_t>(endAhead),
                kReadAheadWorkers, kReadAheadDepth,
                [this] { QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection); });
        }
        m_streaming = true;
        pump();
    }

    Bytes decrypt(std::int64_t index) {
        MediaFileReader& reader = *m_registration->reader;
        Bytes plain = reader.chunk(static_cast<std::size_t>(index));
        ++m_server.m_chunksDecrypted;
        return plain;
    }

    void pump() {
        if (!m_streaming) return;
        while (m_next < m_end) {
            if (!m_registration->reader) return cut();  // revoked meanwhile
            if (m_ahead && m_pending.empty()) {
                if (!sendAhead()) return;
                continue;
            }
            if (m_socket->bytesToWrite() >= kHighWater) return;
            const std::int64_t index = m_next / kChunk;
            Bytes opened;
            try {
                if (!m_pending.empty()) {
                    opened.swap(m_pending);
                } else {
                    opened = decrypt(index);
                }
            } catch (const crypto::DecryptionFailure&) {
                // What was opened before the damage still goes out (a reset could lose the
                // head itself, still in the socket's buffer); then the body ends short of
                // its length, which tells the client it was cut.
                return finish();
            }
            const std::int64_t base = index * kChunk;
            const auto from = static_cast<std::size_t>(m_next - base);
            const auto to = std::min(opened.size(), static_cast<std::size_t>(m_end - base));
            m_socket->write(reinterpret_cast<const char*>(opened.data()) + from, static_cast<qint64>(to - from));
            m_next = base + static_cast<std::int64_t>(to);
        }
        finish();
    }

    // Hands the read-ahead's opened chunks to the kernel straight from its ring, several
    // in one call: copying each into the socket's own buffer first, and a turn of the loop
    // for each chunk, cost the loop about as much as a worker spends opening it. The
    // socket's buffer is used only when the kernel has no room, for the rest of the front
    // chunk: its bytesWritten brings the loop back here once the kernel takes it. Returns
    // whether to go on at once (false: a worker or the kernel calls back, or the body
    // ended).
    bool sendAhead() {
        if (m_socket->bytesToWrite() > 0) return false;  // the head or a refused rest goes first
        std::optional<ByteView> front;
        try {
            front = m_ahead->front();
        } catch (const crypto::DecryptionFailure&) {
            finish();
            return false;
        }
        if (!front) return false;  // a worker is opening it and calls back
        const std::int64_t base = (m_next / kChunk) * kChunk;
        std::array<ByteView, kReadAheadDepth> parts;
        parts[0] = *front;
        std::size_t count = 1 + m_ahead->openAfterFront(std::span(parts).subspan(1));
        // Each part cut to what the body still wants of it.
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t at = base + static_cast<std::int64_t>(i) * kChunk;
            if (at >= m_end) {
                count = i;
                break;
            }
            const auto from = static_cast<std::size_t>(std::max<std::int64_t>(m_next - at, 0));
            const auto to = std::min(parts[i].size(), static_cast<std::size_t>(m_end - at));
            parts[i] = parts[i].subspan(from, to - from);
        }
        const std::int64_t sent = sendNow(m_socket->socketDescriptor(), std::span(parts).first(count));
        if (sent < 0) {
            finish();  // the client went away; the socket sees it too and goes
            return false;
        }
        if (sent == 0) {
            m_socket->write(reinterpret_cast<const char*>(parts[0].data()), static_cast<qint64>(parts[0].size()));
            m_next += static_cast<std::int64_t>(parts[0].size());
            m_ahead->pop();
            return false;
        }
        auto left = static_cast<std::size_t>(sent);
        for (std::size_t i = 0; i < count && left > 0; ++i) {
            const std::size_t taken = std::min(left, parts[i].size());
            m_next += static_cast<std::int64_t>(taken);
            left -= taken;
            if (taken == parts[i].size()) m_ahead->pop();
        }
        return true;
    }

    void finish() {
        dropReadAhead();
        m_streaming = false;
        m_registration.reset();
        m_socket->disconnectFromHost();
    }

    void dropReadAhead() {
        if (!m_ahead) return;
        m_ahead->stop();
        m_server.m_chunksDecrypted += m_ahead->opened();
        m_ahead.reset();
    }

    void answerBare(int status, const std::string& extra = {}) {
        m_answered = true;
        const std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra +
                                "content-length: 0\r\nconnection: close\r\n\r\n";
        m_socket->write(out.data(), static_cast<qint64>(out.size()));
        m_registration.reset();
        m_socket->disconnectFromHost();
    }

    MediaStreamServer& m_server;
    QTcpSocket* m_socket;
    std::string m_buffer;
    bool m_answered = false;
    bool m_streaming = false;
    std::shared_ptr<MediaStreamServer::Registration> m_registration;
    std::int64_t m_next = 0;
    std::int64_t m_end = 0;
    Bytes m_pending;
    std::unique_ptr<MediaReadAhead> m_ahead;
};

MediaStreamServer::MediaStreamServer(crypto::CryptoBackend& backend, QObject* parent)
    : QObject(parent), m_backend(backend) {}

MediaStreamServer::~MediaStreamServer() {
    for (auto& [token, registration] : m_registrations) drop(*registration);
    m_registrations.clear();
    closeServer();
}

bool MediaStreamServer::isListening() const { return m_server && m_server->isListening(); }

std::optional<std::uint16_t> MediaStreamServer::port() const {
    if (!isListening()) return std::nullopt;
    return m_server->serverPort();
}

std::shared_ptr<MediaStreamServer::Registration> MediaStreamServer::registration(const std::string& token) const {
    if (token.empty()) return nullptr;
    const auto found = m_registrations.find(token);
    return found == m_registrations.end() ? nullptr : found->second;
}

std::string MediaStreamServer::serve(const std::filesystem::path& file, const std::string& mediaId,
                                     crypto::SecureBytes fileKey, const std::string& mime) {
    // The reader takes the key first, so it is destroyed however this ends.
    return serve(std::make_unique<MediaFileReader>(m_backend, file, mediaId, std::move(fileKey)), mime);
}

std::string MediaStreamServer::serve(std::unique_ptr<MediaFileReader> reader, const std::string& mime) {
    auto registration = std::make_shared<Registration>();
    registration->reader = std::move(reader);
    registration->mime = mime;
    if (!isListening()) {
        closeServer();
        auto* server = new QTcpServer(this);
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            const std::string error = server->errorString().toStdString();
            delete server;
            throw std::runtime_error("the media stream server could not listen: " + error);
        }
        connect(server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server = server;
    }
    const std::string token = toHex(m_backend.randomBytes(kTokenBytes));
    m_registrations[token] = std::move(registration);
    return kHost + std::to_string(m_server->serverPort()) + "/" + token;
}

void MediaStreamServer::accept() {
    if (!m_server) return;
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Children of the listener: closing it cuts every connection.
        new MediaStreamConnection(*this, socket);
    }
}

void MediaStreamServer::revoke(const std::string& url) {
    const std::string token = tokenOf(url);
    if (const auto found = m_registrations.find(token); !token.empty() && found != m_registrations.end()) {
        std::shared_ptr<Registration> gone = found->second;
        m_registrations.erase(found);
        drop(*gone);
    }
    if (m_registrations.empty()) closeServer();
}

QCoro::Task<> MediaStreamServer::stop() {
    for (auto& [token, registration] : m_registrations) drop(*registration);
    m_registrations.clear();
    closeServer();
    co_return;
}

void MediaStreamServer::drop(Registration& registration) {
    // Its answers' workers stop first, so the key goes now, not when they next look.
    for (const QPointer<MediaStreamConnection>& connection : registration.connections) {
        if (connection) connection->cut();
    }
    registration.connections.clear();
    registration.reader.reset();
}

void MediaStreamServer::closeServer() {
    if (!m_server) return;
    QTcpServer* server = m_server;
    m_server.clear();
    server->close();
    for (QTcpSocket* socket : server->findChildren<QTcpSocket*>()) socket->abort();
    server->deleteLater();
}

}  // namespace ostrel
