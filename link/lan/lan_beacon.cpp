/*
 * Finds other devices on the local network and makes this one known, over two independent paths:
 * UDP datagrams and a one-line TCP exchange. join stores an advertisement, opens the sockets and
 * starts the timers that announce, sweep and prune. What arrives on either path goes through
 * acceptService and record into m_seen, and emitList then hands the whole list for that service
 * type to its stream. The sweeps are coroutines that may resume after the object is gone, so they
 * hold a copy of m_alive and test it after waiting.
 */
#include "link/lan/lan_beacon.h"

#include <algorithm>
#include <set>

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <qcoro/qcorotimer.h>
#include <qcoro/qcoroabstractsocket.h>

#include "link/json_fields.h"
#include "link/lan/lan_log.h"
#include "link/link_error.h"

namespace ostrel::link {

namespace {

constexpr int kProtocolVersion = 1;

// A port a peer may be dialled on.
bool isPort(const JsonTree& value) {
    if (!value.is_number_integer()) return false;
    // An unsigned value above the signed range turns negative here and so fails the lower bound:
    // 2^64 - 1 becomes -1.
    const auto port = value.get<std::int64_t>();
    return port > 0 && port <= 65535;
}

const JsonTree* member(const JsonTree& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const JsonTree& object, const char* key) {
    const JsonTree* v = member(object, key);
    // Absent and wrongly typed members look the same to callers. Unlike the json accessors this
    // does not throw, since bad input from the network is simply passed over.
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool isVersionOne(const JsonTree& object) {
    const JsonTree* c = member(object, "c");
    return c != nullptr && c->is_number_integer() && c->get<std::int64_t>() == kProtocolVersion;
}

// The object in bytes, or nothing when they are no JSON object.
std::optional<JsonTree> parse(ByteView bytes) {
    try {
        return json::parseObject(bytes);
    } catch (const LinkError&) {
        return std::nullopt;
    }
}

QByteArray toQByteArray(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The view borrows the bytes, so the array must outlive it; a temporary lasts only to the end of
// the full expression that makes the view.
ByteView view(const QByteArray& bytes) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

std::string hostText(const QHostAddress& address) {
    // An IPv4 peer reached through a dual-stack socket shows as ::ffff:a.b.c.d.
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    // Reducing mapped addresses to plain IPv4 gives a device one host text whichever way it was
    // reached. Entries and known hosts are matched by that text.
    return (isV4 ? QHostAddress(v4) : address).toString().toStdString();
}

}  // namespace

// Only prepares the timers. No socket is opened and nothing is sent until the first join.
LanBeacon::LanBeacon(Config config, QObject* parent) : QObject(parent), m_config(std::move(config)) {
    m_announceTimer.setInterval(m_config.announcePeriod);
    m_udpSweepTimer.setInterval(m_config.udpSweepPeriod);
    m_tcpSweepTimer.setInterval(m_config.tcpSweepPeriod);
    m_pruneTimer.setInterval(m_config.prunePeriod);
    connect(&m_announceTimer, &QTimer::timeout, this, &LanBeacon::announce);
    connect(&m_udpSweepTimer, &QTimer::timeout, this, [this] { udpSweep(); });
    connect(&m_tcpSweepTimer, &QTimer::timeout, this, [this] { tcpSweep(); });
    connect(&m_pruneTimer, &QTimer::timeout, this, &LanBeacon::prune);
}

LanBeacon::Config LanBeacon::loopbackOnly() {
    Config c;
    // Port 0 lets the system choose a free port, which udpPort and registrationPort then report.
    // With no group, no local addresses and no timers, the beacon sends nothing of its own accord.
    c.udpPort = 0;
    c.registrationPort = 0;
    c.multicastGroup.reset();
    c.localAddresses = [] { return std::vector<QHostAddress>{}; };
    c.runTimers = false;
    return c;
}

// Suspended coroutines keep their own reference to this flag and stop on it instead of touching
// the destroyed object.
LanBeacon::~LanBeacon() {
    *m_alive = false;
}

LanBeacon& LanBeacon::shared() {
    // Created on first use and never deleted, so it lives as long as the process.
    static LanBeacon* instance = new LanBeacon(Config{});
    return *instance;
}

std::int64_t LanBeacon::nowMs() const {
    if (m_config.now) return m_config.now();
    // A steady clock, so setting the system time neither expires peers nor keeps them longer.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<QHostAddress> LanBeacon::localAddresses() const {
    return m_config.localAddresses ? m_config.localAddresses() : interfaceAddresses();
}

quint16 LanBeacon::udpPort() const {
    // The port actually bound, which differs from the configured one when that is 0; 0 here means
    // no socket.
    return m_udp ? m_udp->localPort() : 0;
}

quint16 LanBeacon::registrationPort() const {
    return m_server ? m_server->serverPort() : 0;
}

LanBeaconStream* LanBeacon::join(LanAdvertisement advertisement, const void* owner) {
    const std::string type = advertisement.serviceType;
    qCDebug(lanLog).noquote() << "beacon joined for" << QString::fromStdString(type);
    // A second join by the same owner for the same type replaces its first, so one leave is enough
    // to undo both.
    std::erase_if(m_joins, [&](const Join& j) { return j.owner == owner && j.advertisement.serviceType == type; });
    m_joins.push_back(Join{owner, std::move(advertisement)});
    // Must come before the announcing and sweeping below, which send m_advertisements.
    refreshAdvertisements();
    LanBeaconStream*& stream = m_streams[type];
    // One stream per type, shared by all its owners. It is a child of the beacon and stays in the
    // map after leave, so a later join returns the same one.
    if (stream == nullptr) stream = new LanBeaconStream(this);

    // A bind that failed leaves the pointer null and is tried again at the next join.
    if (!m_udp) bindUdp();
    if (!m_server) bindRegistrationServer();
    // Peers heard over TCP registrations age too, also when the UDP port is taken by
    // another program and the UDP socket never comes up.
    if (m_config.runTimers && !m_pruneTimer.isActive()) m_pruneTimer.start();
    if (m_config.runTimers) {
        if (!m_announceTimer.isActive()) startTimers();
        // Every join sends at once, also when the timers already run, so a new service need not
        // wait for the next tick.
        announce();
        udpSweep();
        tcpSweep();
    }
    // Put off to the next turn of the event loop, so the caller can connect to the returned stream
    // before the first list is emitted.
    scheduleEmit(type);
    return stream;
}

void LanBeacon::startTimers() {
    m_announceTimer.start();
    m_udpSweepTimer.start();
    m_tcpSweepTimer.start();
}

void LanBeacon::refreshAdvertisements() {
    // Rebuilds the list with one advertisement per type, the latest join winning. With joins A
    // from x, B from y and A from z the list is A as z gave it, then B; when z leaves, A falls
    // back to the one x gave and keeps its place.
    std::vector<LanAdvertisement> next;
    for (const LanAdvertisement& kept : m_advertisements) {
        // Types keep the place of their first join while any join of them remains.
        const auto latest = std::find_if(m_joins.rbegin(), m_joins.rend(), [&](const Join& j) {
            return j.advertisement.serviceType == kept.serviceType;
        });
        if (latest != m_joins.rend()) next.push_back(latest->advertisement);
    }
    // Types not listed before go to the end. Walking backwards meets the newest join of a type
    // first, and the check skips its older ones.
    for (auto j = m_joins.rbegin(); j != m_joins.rend(); ++j) {
        const bool listed = std::any_of(next.begin(), next.end(), [&](const LanAdvertisement& a) {
            return a.serviceType == j->advertisement.serviceType;
        });
        if (!listed) next.push_back(j->advertisement);
    }
    m_advertisements = std::move(next);
}

void LanBeacon::leave(const std::string& serviceType, const void* owner) {
    std::erase_if(m_joins, [&](const Join& j) { return j.owner == owner && j.advertisement.serviceType == serviceType; });
    refreshAdvertisements();
    if (advertisementFor(serviceType) != nullptr) return;  // another owner still advertises it
    // The space ends the type within the key, so leaving "ab" does not drop entries of "abc".
    const std::string prefix = serviceType + " ";
    std::erase_if(m_seen, [&](const Seen& s) { return s.key.starts_with(prefix); });
    emitList(serviceType);
    // With nothing left to advertise the sending stops. The sockets stay open, but acceptService
    // then turns down every service and probes get no reply.
    if (m_advertisements.empty()) {
        m_announceTimer.stop();
        m_udpSweepTimer.stop();
        m_tcpSweepTimer.stop();
    }
}

std::vector<DiscoveredPeer> LanBeacon::peers(const std::string& serviceType) const {
    const std::string prefix = serviceType + " ";
    std::vector<DiscoveredPeer> out;
    for (const Seen& s : m_seen) {
        if (s.key.starts_with(prefix)) out.push_back(s.peer);
    }
    return out;
}

void LanBeacon::emitList(const std::string& serviceType) {
    const auto it = m_streams.find(serviceType);
    if (it == m_streams.end()) return;
    emit it->second->peers(peers(serviceType));
}

void LanBeacon::scheduleEmit(const std::string& serviceType) {
    // Passing this as context drops the pending call if the beacon is destroyed first.
    QTimer::singleShot(0, this, [this, serviceType] { emitList(serviceType); });
}

const LanAdvertisement* LanBeacon::advertisementFor(const std::string& serviceType) const {
    const auto it = std::find_if(m_advertisements.begin(), m_advertisements.end(),
                                 [&](const LanAdvertisement& a) { return a.serviceType == serviceType; });
    return it == m_advertisements.end() ? nullptr : &*it;
}

bool LanBeacon::isOwnFingerprint(const std::string& fingerprint) const {
    return std::any_of(m_advertisements.begin(), m_advertisements.end(),
                       [&](const LanAdvertisement& a) { return a.fingerprint == fingerprint; });
}

void LanBeacon::bindUdp() {
    auto socket = std::make_unique<QUdpSocket>();
    const QHostAddress any(QHostAddress::AnyIPv4);
    // Sharing the port lets other programs on this device listen on it too; the second attempt
    // does without the reuse hint.
    bool bound = socket->bind(any, m_config.udpPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    if (!bound) bound = socket->bind(any, m_config.udpPort, QUdpSocket::ShareAddress);
    if (!bound) return;  // the TCP path still works
    // A time-to-live of 1 keeps announcements within the local network, as routers do not forward
    // them.
    socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    if (m_config.multicastGroup) {
        for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
            // The result is ignored: an interface that cannot join the group does not stop the
            // others.
            socket->joinMulticastGroup(*m_config.multicastGroup, iface);
        }
    }
    qCDebug(lanLog) << "beacon socket bound on port" << socket->localPort();
    // The handler captures the raw pointer, which stays valid because moving the unique_ptr does
    // not move the socket.
    readDatagrams(socket.get());
    m_udp = std::move(socket);
}

void LanBeacon::bindSweepUdp() {
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) return;  // the beacon's own socket sweeps then
    // The answers to its probes come back to it.
    readDatagrams(socket.get());
    m_sweepUdp = std::move(socket);
}

void LanBeacon::readDatagrams(QUdpSocket* socket) {
    connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
        while (socket->hasPendingDatagrams()) {
            // Asks for one byte more than allowed. An overlong datagram then shows its excess and
            // is dropped, rather than being cut to the limit and parsed as if whole.
            const QNetworkDatagram datagram = socket->receiveDatagram(kMaxDatagramBytes + 1);
            if (!datagram.isValid()) break;
            const QByteArray data = datagram.data();
            if (static_cast<std::size_t>(data.size()) > kMaxDatagramBytes) continue;
            receiveDatagram(view(data), datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
        }
    });
}

std::set<std::string> LanBeacon::liveHosts() const {
    std::set<std::string> hosts;
    // A set, so a host that appears in several entries or has also probed us is asked once.
    for (const Seen& s : m_seen) hosts.insert(s.peer.hosts.begin(), s.peer.hosts.end());
    for (const auto& [host, when] : m_probers) hosts.insert(host);
    return hosts;
}

void LanBeacon::bindRegistrationServer() {
    auto server = std::make_unique<QTcpServer>();
    server->setListenBacklogSize(64);
    if (!server->listen(QHostAddress::AnyIPv4, m_config.registrationPort)) {
        qCDebug(lanLog).noquote() << "beacon registration server not bound:" << server->errorString();
        return;
    }
    qCDebug(lanLog) << "beacon registration server bound on port" << server->serverPort();
    QTcpServer* raw = server.get();
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    connect(raw, &QTcpServer::newConnection, this, [this, raw] {
        while (QTcpSocket* socket = raw->nextPendingConnection()) serveRegistration(socket);
    });
    m_server = std::move(server);
}

void LanBeacon::serveRegistration(QTcpSocket* socket) {
    // Moves ownership from the server to the beacon. The socket normally deletes itself on
    // disconnect, error or deadline, and goes with the beacon at the latest.
    socket->setParent(this);
    // A client that sends no line feed in time, or a line longer than any registration,
    // is cut off: a crowd of them must not hold sockets or memory.
    auto* deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); socket->deleteLater(); });
    deadline->start(m_config.registrationServeTimeout);
    // Shared by all runs of the handler below, since a line may arrive in several pieces.
    auto buffer = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answered, deadline] {
        if (*answered) {
            // Each side sends one line only; anything after the first is read and thrown away.
            socket->readAll();
            return;
        }
        // Reads no more than still fits, so the buffer cannot pass the limit even when the client
        // has sent more.
        const qint64 room = static_cast<qint64>(kMaxRegistrationLineBytes) - buffer->size();
        buffer->append(socket->read(room));
        const qsizetype lineFeed = buffer->indexOf('\n');
        if (lineFeed < 0) {
            if (static_cast<std::size_t>(buffer->size()) >= kMaxRegistrationLineBytes) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        *answered = true;
        deadline->stop();
        const QByteArray line = buffer->left(lineFeed);
        buffer->clear();
        // The host is the address the connection came from, not something the client states in its
        // line.
        ingestRegistrationLine(view(line), hostText(socket->peerAddress()));
        socket->write(registrationLine());
        // If everything has already been handed over, no further bytesWritten need come, so the
        // connection is closed here; otherwise closing waits until the last byte has left the
        // buffer.
        if (socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
        } else {
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() == 0) socket->disconnectFromHost();
            });
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    // Data that came before the handler was connected raises no new signal by itself, so the
    // handler is run once by hand.
    if (socket->bytesAvailable() > 0) emit socket->readyRead();
}

QByteArray LanBeacon::serviceMessage(const LanAdvertisement& a) const {
    Json message = Json::object();
    message["c"] = kProtocolVersion;
    message["fp"] = a.fingerprint;
    message["nm"] = a.displayName;
    message["sv"] = a.serviceType;
    message["sp"] = a.servicePort;
    // Without an account tag the member is left out rather than written as null.
    if (a.accountTag) message["tg"] = *a.accountTag;
    // Probes and announcements arrive on the same socket, and this member tells them apart.
    message["ask"] = false;
    return toQByteArray(json::encode(message));
}

QByteArray LanBeacon::registrationLine() const {
    Json services = Json::array();
    for (const LanAdvertisement& a : m_advertisements) {
        Json service = Json::object();
        service["sv"] = a.serviceType;
        service["fp"] = a.fingerprint;
        service["nm"] = a.displayName;
        service["sp"] = a.servicePort;
        if (a.accountTag) service["tg"] = *a.accountTag;
        services.push_back(std::move(service));
    }
    Json line = Json::object();
    line["c"] = kProtocolVersion;
    line["services"] = std::move(services);
    // The line feed ends the message. The encoder escapes line feeds inside texts, so the first
    // raw one is the end.
    return toQByteArray(json::encode(line)) + '\n';
}

void LanBeacon::announce() {
    if (!m_udp || !m_config.multicastGroup) return;
    for (const LanAdvertisement& a : m_advertisements) {
        m_udp->writeDatagram(serviceMessage(a), *m_config.multicastGroup, m_config.udpPort);
    }
}

QCoro::Task<void> LanBeacon::udpSweep() {
    if (!m_udp || m_advertisements.empty()) co_return;
    Json probe = Json::object();
    probe["c"] = kProtocolVersion;
    // One fingerprint is enough: it lets the receiver recognise its own probe, while the answer
    // covers all the services it advertises.
    probe["fp"] = m_advertisements.front().fingerprint;
    probe["ask"] = true;
    const QByteArray bytes = toQByteArray(json::encode(probe));
    const std::vector<QHostAddress> targets = sweepTargets(localAddresses());
    // Devices already known are asked first, from the socket that answers.
    const std::set<std::string> live = liveHosts();
    for (const std::string& host : live) {
        m_udp->writeDatagram(bytes, QHostAddress(QString::fromStdString(host)), m_config.udpPort);
    }
    if (!m_sweepUdp) bindSweepUdp();
    // Copied before the first wait, because the member itself is out of reach once the beacon is
    // destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    int sent = 0;
    for (const QHostAddress& target : targets) {
        // The flag is tested first, since after the pause below m_udp may no longer exist.
        if (!*alive || !m_udp) co_return;
        if (live.contains(hostText(target))) continue;
        QUdpSocket* socket = m_sweepUdp ? m_sweepUdp.get() : m_udp.get();
        socket->writeDatagram(bytes, target, m_config.udpPort);
        // Pausing after each group of datagrams spreads the sweep out instead of sending it as one
        // burst.
        if (++sent % m_config.udpSweepPacingEvery == 0) {
            co_await QCoro::sleepFor(m_config.udpSweepPause);
        }
    }
}

QCoro::Task<void> LanBeacon::tcpSweep() {
    // A tick that comes while a sweep is still running is dropped, so sweeps do not pile up.
    if (m_advertisements.empty() || m_tcpSweepRunning) co_return;
    m_tcpSweepRunning = true;
    const std::shared_ptr<bool> alive = m_alive;
    const std::vector<QHostAddress> targets = sweepTargets(localAddresses());
    std::vector<QCoro::Task<void>> batch;
    for (const QHostAddress& target : targets) {
        // A QCoro task starts running when it is created, so the exchanges of one batch proceed
        // side by side. Awaiting them below only collects them, and the next batch starts when the
        // slowest has ended.
        batch.push_back(exchangeRegistration(target));
        if (static_cast<int>(batch.size()) == m_config.tcpSweepBatch) {
            for (auto& task : batch) co_await std::move(task);
            batch.clear();
            // The flag is left set on this path because it went with the object.
            if (!*alive) co_return;
        }
    }
    // The last batch is usually not full and is awaited here.
    for (auto& task : batch) co_await std::move(task);
    if (*alive) m_tcpSweepRunning = false;
}

QCoro::Task<void> LanBeacon::exchangeRegistration(QHostAddress host) {
    const std::shared_ptr<bool> alive = m_alive;
    // Line, time limits and port are copied before the first wait, so nothing is read from the
    // beacon afterwards without testing alive.
    const QByteArray line = registrationLine();
    const auto connectTimeout = m_config.registrationConnectTimeout;
    const auto replyTimeout = m_config.registrationReplyTimeout;
    const quint16 port = m_config.registrationPort;
    // Lives in the coroutine's frame, so every way out of the function closes the connection.
    QTcpSocket socket;
    auto connecting = qCoro(socket).connectToHost(host, port, QIODevice::ReadWrite, connectTimeout);
    const bool connected = co_await connecting;
    if (!connected || !*alive) co_return;
    socket.write(line);
    socket.flush();
    QByteArray reply;
    // One deadline for the whole reply: each wait gets only the time that remains, so a peer
    // sending byte by byte cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout;
    while (reply.indexOf('\n') < 0) {
        if (static_cast<std::size_t>(reply.size()) >= kMaxRegistrationLineBytes) co_return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) co_return;
        // Bytes that have already arrived are read without waiting, as no further signal need
        // announce them.
        if (socket.bytesAvailable() == 0) {
            auto waiting = qCoro(socket).waitForReadyRead(left);
            const bool ready = co_await waiting;
            if (!ready) co_return;
        }
        reply.append(socket.read(static_cast<qint64>(kMaxRegistrationLineBytes) - reply.size()));
    }
    if (!*alive) co_return;
    // The reply may hold bytes beyond the line feed, which are cut off here.
    ingestRegistrationLine(view(reply.left(reply.indexOf('\n'))), hostText(host));
}

void LanBeacon::receiveDatagram(ByteView bytes, const QHostAddress& source, quint16 sourcePort) {
    if (bytes.size() > kMaxDatagramBytes) return;
    const auto message = parse(bytes);
    if (!message || !isVersionOne(*message)) return;
    const auto fingerprint = textMember(*message, "fp");
    if (!fingerprint) return;
    const JsonTree* ask = member(*message, "ask");
    if (ask != nullptr && ask->is_boolean() && ask->get<bool>()) {
        // Our own probe can come back to us and is not answered. Without m_udp there is no socket
        // to answer from.
        if (isOwnFingerprint(*fingerprint) || !m_udp) return;
        rememberProber(hostText(source));
        // Answers go to the port the probe came from, one datagram per advertised service, and not
        // to the fixed beacon port.
        for (const LanAdvertisement& a : m_advertisements) m_udp->writeDatagram(serviceMessage(a), source, sourcePort);
        return;
    }
    auto service = acceptService(*message, hostText(source));
    if (!service) return;
    record(service->first, std::move(service->second));
    // Only the second half of the pair was moved from, so the type is still intact.
    emitList(service->first);
}

void LanBeacon::ingestRegistrationLine(ByteView line, const std::string& host) {
    if (line.size() > kMaxRegistrationLineBytes) return;
    const auto message = parse(line);
    if (!message || !isVersionOne(*message)) return;
    const JsonTree* services = member(*message, "services");
    if (services == nullptr || !services->is_array()) return;
    // Types are gathered first so that a line with many services of one type emits that list once.
    std::vector<std::string> touched;
    for (const JsonTree& service : *services) {
        if (!service.is_object()) continue;
        auto accepted = acceptService(service, host);
        // A rejected entry is skipped on its own and the others in the line still count.
        if (!accepted) continue;
        const std::string type = accepted->first;
        record(type, std::move(accepted->second));
        if (std::find(touched.begin(), touched.end(), type) == touched.end()) touched.push_back(type);
    }
    for (const std::string& type : touched) emitList(type);
}

std::optional<std::pair<std::string, DiscoveredPeer>> LanBeacon::acceptService(const JsonTree& service,
                                                                             const std::string& host) const {
    const auto type = textMember(service, "sv");
    const auto fingerprint = textMember(service, "fp");
    if (!type || !fingerprint) return std::nullopt;
    // Only types this device advertises itself are of interest. The same entry serves to recognise
    // our own announcement by its fingerprint.
    const LanAdvertisement* ours = advertisementFor(*type);
    if (ours == nullptr || ours->fingerprint == *fingerprint) return std::nullopt;
    const auto tag = textMember(service, "tg");
    // With a tag of our own, a peer must carry the same one: for "x", a peer tagged "x" passes,
    // while "y" or no tag is refused. Without one, peers are taken whatever their tag.
    if (ours->accountTag && tag != ours->accountTag) return std::nullopt;
    const JsonTree* port = member(service, "sp");
    if (port == nullptr || !isPort(*port)) return std::nullopt;
    DiscoveredPeer peer;
    peer.displayName = textMember(service, "nm").value_or("");
    peer.hosts = {host};
    // isPort has limited the value to 1 to 65535, so the cast loses nothing.
    peer.port = static_cast<int>(port->get<std::int64_t>());
    peer.fingerprint = *fingerprint;
    peer.accountTag = tag;
    return std::make_pair(*type, std::move(peer));
}

void LanBeacon::record(const std::string& serviceType, DiscoveredPeer peer) {
    // One entry per way a fingerprint was announced (address and port): announcements are
    // not authenticated, so a host that claims another device's fingerprint adds a way to
    // try and never replaces the one that device announces itself. A way that falls
    // silent is pruned as any entry is.
    const std::string device = serviceType + " " + *peer.fingerprint + " ";
    // Built before peer is moved from. Type "t", fingerprint "f1" and port 4000 give "t f1 ", then
    // the host, then ":4000"; the part up to the second space is shared by all ways of one device.
    std::string key = device + peer.host() + ":" + std::to_string(peer.port);
    const std::int64_t now = nowMs();
    const auto it = std::find_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) { return s.key == key; });
    if (it != m_seen.end()) {
        it->peer = std::move(peer);
        // Hearing the same way again restarts its age and keeps its place in the list.
        it->lastHeardMs = now;
        return;
    }
    // A bounded number of ways per device: a flood of claims pushes out the longest silent.
    std::vector<std::vector<Seen>::iterator> ways;
    for (auto s = m_seen.begin(); s != m_seen.end(); ++s) {
        if (s->key.starts_with(device)) ways.push_back(s);
    }
    if (ways.size() >= kMaxWaysPerDevice) {
        const auto oldest = *std::min_element(ways.begin(), ways.end(), [](const auto& a, const auto& b) {
            return a->lastHeardMs < b->lastHeardMs;
        });
        // Erasing makes the iterators in ways unusable, so they are not touched after this.
        m_seen.erase(oldest);
    }
    m_seen.push_back(Seen{std::move(key), std::move(peer), now});
}

void LanBeacon::rememberProber(const std::string& host) {
    m_probers[host] = nowMs();
    // Each call adds at most one host, so removing one is enough to restore the bound.
    if (m_probers.size() <= kMaxProbers) return;
    // Sources are easily made up: the longest silent goes.
    const auto oldest = std::min_element(m_probers.begin(), m_probers.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    m_probers.erase(oldest);
}

void LanBeacon::prune() {
    const std::int64_t now = nowMs();
    const std::int64_t window = m_config.seenWindow.count();
    std::erase_if(m_probers, [&](const auto& prober) { return now - prober.second > window; });
    std::set<std::string> lost;
    std::erase_if(m_seen, [&](const Seen& s) {
        // An entry heard exactly one window ago still stays; it goes once it is older than that.
        if (now - s.lastHeardMs <= window) return false;
        // The type is the part of the key before its first space, which relies on service types
        // containing none.
        lost.insert(s.key.substr(0, s.key.find(' ')));
        return true;
    });
    // Emitted after all removals, so each affected type gets one list, already final.
    for (const std::string& type : lost) emitList(type);
}

std::vector<QHostAddress> LanBeacon::sweepTargets(const std::vector<QHostAddress>& localAddresses) {
    std::vector<QHostAddress> out;
    for (const QHostAddress& address : localAddresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        const quint32 self = address.toIPv4Address();
        // Takes the neighbourhood to be the 256 addresses that share the first three bytes,
        // whatever the interface's real mask.
        const quint32 network = self & 0xFFFFFF00u;
        // Leaves out 0 and 255, the network and broadcast addresses, and our own: a device whose
        // last byte is 7 gets 1 to 6 and 8 to 254, 253 targets.
        for (quint32 host = 1; host <= 254; ++host) {
            if ((network | host) != self) out.emplace_back(network | host);
        }
    }
    return out;
}

std::vector<QHostAddress> LanBeacon::interfaceAddresses() {
    std::vector<QHostAddress> out;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // Neither kind leads to neighbours worth sweeping. IPv6 addresses may remain here and are
        // skipped by sweepTargets.
        if (address.isLoopback() || address.isLinkLocal()) continue;
        out.push_back(address);
    }
    return out;
}

}  // namespace ostrel::link
