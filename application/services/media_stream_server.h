#pragma once

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>
#endif

namespace ostrel {

// The loopback server that streams decrypted media to the players.
class MediaStreamServer {
public:
    virtual ~MediaStreamServer() = default;
    // Clears every registration and closes the server, if one is open.
    virtual QCoro::Task<> stop() = 0;
};

}  // namespace ostrel
