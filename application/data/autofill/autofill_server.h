#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#ifndef Q_MOC_RUN  // moc cannot parse the coroutine headers
#include <QCoro/QCoroTask>

#include "protocol/autofill/autofill_response.h"
#endif

class QTcpServer;

namespace ostrel {

class AutofillVault;

// The vault's end of the browser companion's line protocol: a TCP server on 127.0.0.1 at
// a port the system picks, announced in "<home>/.ostrel/autofill.port". Every request line
// gets exactly one answer line, and the answers of one connection leave in the order of
// its requests, so a client can match them up. Bytes that are not UTF-8, a line longer
// than kMaxLineBytes, or more than kMaxQueuedRequests unanswered requests end the
// connection. 127.0.0.1 is open to every user of the machine: connections from another
// user's program, or from one whose user cannot be told, are closed at once, and at most
// kMaxConnections are open together.
//
// No client can be paired yet: pair requests are refused, and lookups and fills, which
// need a paired client, are refused with it. Status requests work for anyone.
class AutofillServer : public QObject {
    Q_OBJECT

public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    static constexpr int kMaxConnections = 16;
    static constexpr std::size_t kMaxQueuedRequests = 64;
    static constexpr const char* kRequester = "Browser";
    static constexpr const char* kNoHomeMessage = "no home directory for the autofill port file";

    explicit AutofillServer(std::shared_ptr<AutofillVault> vault, QObject* parent = nullptr);
    ~AutofillServer() override;

    // Binds and listens, then writes the port file (its folder private to the user, the
    // file readable by the user alone). Nothing when already listening. Bind and file
    // errors are passed on.
    QCoro::Task<> start();
    // Stops listening, forgets the paired clients and deletes the port file (a missing one
    // is fine). Connections already open stay open.
    QCoro::Task<> stop();
    // For an owner done with a stopped server: it deletes itself once the connections
    // still open on it have ended (at once when none is).
    void deleteWhenIdle();
    // The answer to one request line. Never throws: a request whose handling fails is
    // refused, as `locked` when the vault closed meanwhile, else `notPermitted`.
    QCoro::Task<protocol::AutofillResponse> handle(std::string line);

    bool isListening() const;
    std::optional<std::uint16_t> port() const;
    int connectionCount() const { return m_connections; }

    // "<HOME or USERPROFILE>/.ostrel/autofill.port"; std::runtime_error (kNoHomeMessage)
    // when neither is set.
    static std::filesystem::path portFilePath();

    // Makes a client id known. The program has no pairing step yet; tests use this to
    // reach the lookup and fill rules.
    void pairClientForTesting(std::string clientId) { m_paired.insert(std::move(clientId)); }

private:
    friend class AutofillConnection;

    void accept();
    QCoro::Task<protocol::AutofillResponse> answer(std::string line);

    std::shared_ptr<AutofillVault> m_vault;
    QPointer<QTcpServer> m_server;
    std::set<std::string> m_paired;
    int m_connections = 0;
    bool m_deleteWhenIdle = false;
};

}  // namespace ostrel
