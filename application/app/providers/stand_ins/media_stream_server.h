#pragma once

#include "application/services/media_stream_server.h"

namespace ostrel {

namespace crypto {
class CryptoBackend;
}

// Stands in for the loopback server that streams decrypted media until media
// attachments exist: it never opens a socket, so stopping has nothing to close.
class StandInMediaStreamServer final : public MediaStreamServer {
public:
    explicit StandInMediaStreamServer(crypto::CryptoBackend& backend) : m_backend(backend) {}

    QCoro::Task<> stop() override { co_return; }

private:
    crypto::CryptoBackend& m_backend;
};

}  // namespace ostrel
