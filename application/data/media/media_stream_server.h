#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine and crypto headers
#include <QCoro/QCoroTask>

#include "crypto/primitives/secure_bytes.h"
#endif

class QTcpServer;

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

class MediaFileReader;
class MediaStreamConnection;

// Serves the decrypted content of registered attachments to the platform's media player
// over HTTP/1.1 on 127.0.0.1, at a port the system chooses, one unguessable token path
// per registration, with byte ranges so that the player can seek. A registration reads
// its container from disk a chunk at a time, and a response is decrypted and sent a chunk
// at a time as the client takes it (a long body's chunks opened by a few workers at most
// a megabyte ahead of the socket, a short one's on the event loop), so neither the file
// nor a body is ever whole in memory. Nothing decrypted is cached or written to disk.
//
// Statuses: 404 for an unknown token, 416 for a range starting at or past the end, 500
// when the container or the first chunk of the body does not authenticate (a later chunk
// that fails cuts the connection: its head is already out), 206 for a range, else 200.
// Every method is answered alike, HEAD without a body. One response per connection.
class MediaStreamServer : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kCacheControl = "no-store, no-cache, must-revalidate";

    explicit MediaStreamServer(crypto::CryptoBackend& backend, QObject* parent = nullptr);
    ~MediaStreamServer() override;

    // Registers the container at `file` (bound to `mediaId`) under a new token and returns
    // "http://127.0.0.1:<port>/<token>", binding the server first when none runs. The
    // registration owns `fileKey` from here on, also when this fails (DecryptionFailure
    // for a container whose layout is bad; std::runtime_error when binding fails).
    std::string serve(const std::filesystem::path& file, const std::string& mediaId, crypto::SecureBytes fileKey,
                      const std::string& mime);
    // The same over a reader already opened (off the event loop, by the caller).
    std::string serve(std::unique_ptr<MediaFileReader> reader, const std::string& mime);
    // Drops the registration of the URL's token (destroying its key) and cuts its open
    // connections. When none is left the server is closed and forgotten at once, so that a
    // `serve` right after binds anew.
    void revoke(const std::string& url);
    // Drops every registration and closes the server.
    QCoro::Task<> stop();

    bool isListening() const;
    std::optional<std::uint16_t> port() const;
    std::size_t registrationCount() const { return m_registrations.size(); }
    // Chunks decrypted for answers since the server was made (for the cost of seeks).
    std::uint64_t chunksDecrypted() const { return m_chunksDecrypted; }

private:
    friend class MediaStreamConnection;
    struct Registration;

    // Cuts the registration's connections and destroys its key.
    void drop(Registration& registration);
    void closeServer();
    void accept();
    std::shared_ptr<Registration> registration(const std::string& token) const;

    crypto::CryptoBackend& m_backend;
    QPointer<QTcpServer> m_server;
    std::map<std::string, std::shared_ptr<Registration>> m_registrations;
    std::uint64_t m_chunksDecrypted = 0;
};

}  // namespace ostrel
