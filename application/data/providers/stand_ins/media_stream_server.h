#pragma once

#include <QCoro/QCoroTask>

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// Stands in for the loopback server that streams decrypted media until media
// attachments exist: it never opens a socket, so stopping has nothing to close.
class MediaStreamServer {
public:
    explicit MediaStreamServer(crypto::CryptoBackend& backend) : m_backend(backend) {}

    QCoro::Task<> stop() { co_return; }

private:
    crypto::CryptoBackend& m_backend;
};

}  // namespace ostrel
