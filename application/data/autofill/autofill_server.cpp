/*
 * Answers line requests from local clients over loopback TCP and publishes the chosen port in a
 * file. AutofillServer wraps each admitted socket in an AutofillConnection, which cuts the byte
 * stream into lines, passes them to handle() and queues the replies. handle() turns an exception
 * from answer() into a refusal; answer() decodes the line and asks the vault for entries and for
 * the user's approval. Server and connections share the count m_connections, which limits new ones
 * and tells when a server marked by deleteWhenIdle() may go.
 */
#include "application/data/autofill/autofill_server.h"

#include "application/core/async/detach.h"
#include "application/core/async/worker_pool.h"
#include "application/core/log_categories.h"
#include "application/data/autofill/autofill_vault.h"
#include "application/data/autofill/tcp_client_owner.h"
#include "application/data/files/private_files.h"
#include "crypto/common/wipe.h"
#include "protocol/autofill/autofill_request.h"
#include "protocol/autofill/origin.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <system_error>

namespace ostrel {

using protocol::AutofillRefusal;
using protocol::AutofillResponse;
using protocol::OriginMatch;

namespace {

// A new file every time, created exclusively, so nothing that someone put under the name
// (a link above all) is followed or written through.
void writePortFile(const std::filesystem::path& file, quint16 port) {
    PrivateFiles::makePrivateFolder(file.parent_path());
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    QFile out(PrivateFiles::qtPath(file));
    PrivateFiles::createExclusive(out);
    const QByteArray digits = QByteArray::number(port);
    if (out.write(digits) != digits.size()) throw std::runtime_error("the autofill port file cannot be written");
    PrivateFiles::flushToDisk(out);
}

// Half a 60 Hz frame.
constexpr qint64 kSliceMs = 8;

AutofillResponse refused(AutofillRefusal reason) { return AutofillResponse{protocol::Refused{reason}}; }

// Checks UTF-8 as it arrives, a byte at a time: overlong forms, surrogates and code
// points past U+10FFFF are errors, as are stray continuation bytes.
class Utf8Checker {
public:
    // Returns false at the first byte that cannot continue valid text. A lead byte sets how many
    // continuation bytes must follow and the range of the first of them, which catches the special
    // cases: ED allows only 80 to 9F next, so ED A0, the start of surrogate U+D800, fails at its
    // second byte. E2 82 AC passes with m_needed going 2, 1, 0.
    bool accept(unsigned char byte) {
        if (m_needed == 0) {
            if (byte < 0x80) return true;
            if (byte >= 0xc2 && byte <= 0xdf) return expect(1, 0x80, 0xbf);
            if (byte == 0xe0) return expect(2, 0xa0, 0xbf);
            if ((byte >= 0xe1 && byte <= 0xec) || byte == 0xee || byte == 0xef) return expect(2, 0x80, 0xbf);
            if (byte == 0xed) return expect(2, 0x80, 0x9f);
            if (byte == 0xf0) return expect(3, 0x90, 0xbf);
            if (byte >= 0xf1 && byte <= 0xf3) return expect(3, 0x80, 0xbf);
            if (byte == 0xf4) return expect(3, 0x80, 0x8f);
            return false;
        }
        if (byte < m_low || byte > m_high) return false;
        --m_needed;
        m_low = 0x80;
        m_high = 0xbf;
        return true;
    }
    // No sequence is cut off.
    bool complete() const { return m_needed == 0; }

private:
    bool expect(int needed, unsigned char low, unsigned char high) {
        m_needed = needed;
        m_low = low;
        m_high = high;
        return true;
    }

    int m_needed = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xbf;
};

// Whether the program at the other end of a loopback connection runs as this user.
bool peerIsThisUser(const QTcpSocket& socket) {
    // Seen from this side the peer is the client's end and the local address the server's.
    // Swapped, the lookup would find the server's own socket, which always belongs to this user.
    return tcpClientIsThisUser(Ipv4Endpoint{socket.peerAddress().toIPv4Address(), socket.peerPort()},
                               Ipv4Endpoint{socket.localAddress().toIPv4Address(), socket.localPort()});
}

const char* homeDirectory() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}


}  // namespace

// One accepted connection: reads lines, starts an answer for each at once, and writes the
// answers in the order of the lines.
class AutofillConnection : public QObject {
public:
    AutofillConnection(AutofillServer& server, QTcpSocket* socket) : QObject(&server), m_server(&server), m_socket(socket) {
        // nextPendingConnection() hands out sockets that are children of the QTcpServer. Taking
        // this one over keeps it alive when stop() deletes the listener, and ties its life to this
        // object.
        socket->setParent(this);
        ++server.m_connections;
        connect(socket, &QTcpSocket::readyRead, this, &AutofillConnection::read);
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // A remote close is left to the disconnected signal, whose handler still reads the
            // last bytes and delivers a final line that has no line end.
            if (error != QAbstractSocket::RemoteHostClosedError) drop();
        });
        connect(socket, &QTcpSocket::disconnected, this, &AutofillConnection::inputEnded);
        read();
    }

    ~AutofillConnection() override {
        crypto::wipe(m_line);
        // m_server is null once the server itself is being destroyed, and then the count is left
        // alone. Otherwise the last connection to end deletes a server that deleteWhenIdle() has
        // marked.
        if (m_server && --m_server->m_connections == 0 && m_server->m_deleteWhenIdle) m_server->deleteLater();
    }

private:
    // The place of one answer in the queue; its line stays unset until the answer is ready. The
    // queue and the answer's callback share it, so a callback that runs after the queue was
    // cleared still has a valid slot to write to.
    struct Slot {
        std::optional<std::string> line;
    };

    void read() {
        if (m_dropped) return;
        const QByteArray bytes = m_socket->readAll();
        for (const char c : bytes) {
            if (!m_utf8.accept(static_cast<unsigned char>(c))) return drop();
            // CR, LF and CR LF each end a line. For CR LF the CR delivers the line and sets
            // m_afterCr, and the LF is skipped here, even when it comes in a later read; otherwise
            // it would deliver an extra empty line.
            if (c == '\n' && m_afterCr) {
                m_afterCr = false;
                continue;
            }
            m_afterCr = c == '\r';
            if (c == '\n' || c == '\r') {
                deliver();
                if (m_dropped) return;
            } else {
                if (m_line.size() >= AutofillServer::kMaxLineBytes) return drop();
                m_line += c;
            }
        }
    }

    void inputEnded() {
        read();
        if (m_dropped) return;
        if (!m_utf8.complete()) return drop();
        if (!m_line.empty()) deliver();
        // Nothing can be written any more; whatever is in flight finds the socket closed.
        deleteLater();
    }

    void deliver() {
        if (m_queue.size() >= AutofillServer::kMaxQueuedRequests) return drop();
        auto slot = std::make_shared<Slot>();
        // The slot is queued before the request starts, so its place follows the order of the
        // lines whichever answer is ready first.
        m_queue.push_back(slot);
        std::string line = std::move(m_line);
        m_line.clear();
        QCoro::Task<AutofillResponse> answering = m_server->handle(std::move(line));
        detach(this, std::move(answering), [this, slot](AutofillResponse response) {
            slot->line = response.encode();
            flush();
        });
    }

    // Writes the answers that are ready at the front and stops at the first that is not. If C
    // finishes first of A, B and C, nothing is written; A's answer then goes out alone, and B's
    // takes C's with it.
    void flush() {
        while (!m_dropped && !m_queue.empty() && m_queue.front()->line) {
            std::string& line = *m_queue.front()->line;
            line += '\n';
            m_socket->write(line.data(), static_cast<qint64>(line.size()));
            // write() has copied the bytes by now. The answer to a fill holds a field's value, so
            // this text is wiped before its slot goes.
            crypto::wipe(line);
            m_queue.pop_front();
        }
    }

    // Ends the connection in both directions without another word.
    void drop() {
        if (m_dropped) return;
        // Set before abort(), which can emit disconnected at once and so enter inputEnded(); the
        // flag makes that call return early.
        m_dropped = true;
        m_queue.clear();
        m_socket->abort();
        deleteLater();
    }

    QPointer<AutofillServer> m_server;
    QTcpSocket* m_socket;
    Utf8Checker m_utf8;
    std::string m_line;
    bool m_afterCr = false;
    bool m_dropped = false;
    std::deque<std::shared_ptr<Slot>> m_queue;
};

AutofillServer::AutofillServer(std::shared_ptr<AutofillVault> vault, QObject* parent)
    : QObject(parent), m_vault(std::move(vault)) {}

AutofillServer::~AutofillServer() = default;

std::filesystem::path AutofillServer::portFilePath() {
    const char* home = homeDirectory();
    if (!home) throw std::runtime_error(kNoHomeMessage);
    return std::filesystem::path(std::string(home) + "/.ostrel") / "autofill.port";
}

bool AutofillServer::isListening() const { return m_server && m_server->isListening(); }

std::optional<std::uint16_t> AutofillServer::port() const {
    if (!isListening()) return std::nullopt;
    return m_server->serverPort();
}

QCoro::Task<> AutofillServer::start() {
    // m_server is set before the first suspension, so a second start() made while the port file is
    // being written does not bind again.
    if (m_server) co_return;
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        const std::string message = server->errorString().toStdString();
        delete server;
        throw std::runtime_error("the autofill server cannot listen: " + message);
    }
    m_server = server;
    connect(server, &QTcpServer::newConnection, this, &AutofillServer::accept);

    const std::filesystem::path file = portFilePath();
    const quint16 port = server->serverPort();
    // Off the loop: the file is synced to disk, which waited up to 200 ms on a busy disk,
    // and a start comes in the turn that opens the vault and builds its screen.
    auto writing = runOffThread([file, port] { writePortFile(file, port); });
    co_await std::move(writing);
}

QCoro::Task<> AutofillServer::stop() {
    if (m_server) {
        m_server->close();
        delete m_server.data();
    }
    m_paired.clear();
    const std::filesystem::path file = portFilePath();
    PrivateFiles::makePrivateFolder(file.parent_path());
    std::error_code error;
    std::filesystem::remove(file, error);
    co_return;
}

// The flag stays set for the destructor of the last AutofillConnection, which does the deletion if
// some are still open. This does not close the listener, so stop() comes first.
void AutofillServer::deleteWhenIdle() {
    m_deleteWhenIdle = true;
    if (m_connections == 0) deleteLater();
}

void AutofillServer::accept() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        // The count is tested first, so a full server turns away the 17th connection without
        // looking up its owner. Sockets turned away get no AutofillConnection and are not counted.
        if (m_connections >= kMaxConnections || !peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new AutofillConnection(*this, socket);
    }
}

QCoro::Task<AutofillResponse> AutofillServer::handle(std::string line) {
    const std::shared_ptr<AutofillVault> vault = m_vault;
    try {
        QCoro::Task<AutofillResponse> answering = answer(std::move(line));
        AutofillResponse response = co_await std::move(answering);
        co_return response;
    } catch (...) {
        qCWarning(lcAutofill, "answering an autofill request failed; it is refused");
    }
    co_return refused(vault->isUnlocked() ? AutofillRefusal::notPermitted : AutofillRefusal::locked);
}

namespace {

std::string labelOf(const domain::SecretField& field) {
    return field.label().value_or(std::string(field.keyType().label));
}

// The best relation between the requesting site and the entry's stored addresses.
OriginMatch bestMatch(const protocol::Origin& origin, const AutofillEntry& entry) {
    OriginMatch best = OriginMatch::none;
    for (const std::string& stored : entry.origins) {
        const bool blank = std::all_of(stored.begin(), stored.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        if (blank) continue;
        const OriginMatch match = protocol::Origin::matches(origin, stored);
        if (match == OriginMatch::exact) return match;
        if (match == OriginMatch::relatedDomain) best = match;
    }
    return best;
}

bool isMedia(const domain::SecretField& field) { return field.keyType().input == domain::KeyInput::media; }

}  // namespace

QCoro::Task<AutofillResponse> AutofillServer::answer(std::string line) {
    const std::optional<protocol::AutofillRequest> request = protocol::AutofillRequest::decode(line);
    if (!request) co_return refused(AutofillRefusal::malformed);
    const std::shared_ptr<AutofillVault> vault = m_vault;

    if (std::holds_alternative<protocol::PairRequest>(request->kind)) co_return refused(AutofillRefusal::notPaired);
    if (const auto* status = std::get_if<protocol::StatusRequest>(&request->kind)) {
        co_return AutofillResponse{protocol::VaultStatus{vault->isUnlocked(), m_paired.contains(status->clientId)}};
    }
    if (const auto* lookup = std::get_if<protocol::LookupRequest>(&request->kind)) {
        if (!m_paired.contains(lookup->clientId)) co_return refused(AutofillRefusal::notPaired);
        if (!vault->isUnlocked()) co_return refused(AutofillRefusal::locked);
        const std::optional<protocol::Origin> origin = protocol::Origin::parse(lookup->origin);
        if (!origin) co_return refused(AutofillRefusal::malformed);
        QCoro::Task<std::vector<AutofillEntry>> reading = vault->entries();
        const std::vector<AutofillEntry> entries = co_await std::move(reading);
        protocol::Candidates answer;
        // Comparing every stored address of a large vault takes more than a frame: the
        // loop gets a turn between slices, and first after the walk's last one.
        QElapsedTimer slice;
        bool first = true;
        for (const AutofillEntry& entry : entries) {
            // Testing first keeps elapsed() from being called on a timer that was never started.
            // The restart comes after the rest, so time the loop spends on other work is not
            // charged to the next slice.
            if (first || slice.elapsed() >= kSliceMs) {
                first = false;
                QCoro::Task<> resting = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await std::move(resting);
                slice.restart();
            }
            const OriginMatch match = bestMatch(*origin, entry);
            if (match == OriginMatch::none) continue;
            protocol::AutofillCandidate candidate{entry.id, entry.name, {}, match};
            for (const domain::SecretField& field : entry.fields) {
                // Only ids and labels go into a candidate; a value leaves through a fill alone. An
                // entry with nothing but media fields is still listed, without fields.
                if (!isMedia(field)) candidate.addField(field.id(), labelOf(field));
            }
            answer.candidates.push_back(std::move(candidate));
        }
        std::stable_sort(answer.candidates.begin(), answer.candidates.end(),
                         [](const auto& a, const auto& b) { return a.match < b.match; });
        co_return AutofillResponse{std::move(answer)};
    }

    const auto& fill = std::get<protocol::FillRequest>(request->kind);
    if (!m_paired.contains(fill.clientId)) co_return refused(AutofillRefusal::notPaired);
    if (!vault->isUnlocked()) co_return refused(AutofillRefusal::locked);
    const std::optional<protocol::Origin> origin = protocol::Origin::parse(fill.origin);
    if (!origin) co_return refused(AutofillRefusal::malformed);
    QCoro::Task<std::vector<AutofillEntry>> reading = vault->entries();
    const std::vector<AutofillEntry> entries = co_await std::move(reading);
    // The entries are read and matched afresh, without relying on an earlier lookup. An unknown id
    // and an unrelated site get the same notPermitted, as do an unknown or media field below, so
    // the answer does not tell which it was.
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == fill.secretId; });
    if (entry == entries.end() || bestMatch(*origin, *entry) == OriginMatch::none) {
        co_return refused(AutofillRefusal::notPermitted);
    }
    const auto field = std::find_if(entry->fields.begin(), entry->fields.end(),
                                    [&](const auto& f) { return f.id() == fill.fieldId; });
    if (field == entry->fields.end() || isMedia(*field)) co_return refused(AutofillRefusal::notPermitted);
    // entry and field point into entries, which must stay unchanged in this frame until the user
    // has answered.
    QCoro::Task<bool> asking = vault->approve(kRequester, labelOf(*field), origin->text(), entry->name);
    const bool approved = co_await std::move(asking);
    if (!approved) co_return refused(AutofillRefusal::declined);
    co_return AutofillResponse{protocol::FilledValue{field->value()}};
}

}  // namespace ostrel
