/*
 * Writes an HTTP request by hand on a Qt socket and splits the raw answer into status, headers and
 * body. A local event loop drives the socket until it disconnects, fails or ten seconds pass, and
 * parsing starts only after that.
 */
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace ostrel::test {

// One raw HTTP/1.1 exchange over a real loopback socket, read until the server closes.
struct HttpReply {
    int status = 0;  // 0 when nothing came back
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

// `received` sees the raw bytes so far after each read.
inline HttpReply httpFetch(const std::string& url, const std::optional<std::string>& range = std::nullopt,
                           const std::string& method = "GET",
                           const std::function<void(const QByteArray&)>& received = {}) {
    const QUrl parsed(QString::fromStdString(url));
    QTcpSocket socket;
    QByteArray raw;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
        // Bytes are gathered across reads, since a reply may arrive in pieces cut at any point.
        raw += socket.readAll();
        if (received) received(raw);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // The URL must name its port, because QUrl::port() gives -1 without one. Connecting is
    // asynchronous; the socket buffers the request written below until it is connected.
    socket.connectToHost(parsed.host(), static_cast<quint16>(parsed.port()));
    std::string request = method + " " + parsed.path().toStdString() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (range) request += "Range: " + *range + "\r\n";
    request += "\r\n";
    socket.write(request.data(), static_cast<qint64>(request.size()));
    loop.exec();
    raw += socket.readAll();

    HttpReply reply;
    const int headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0) return reply;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    // "HTTP/1.1 206 Partial Content" gives 206; a line without a second word gives 0.
    reply.status = lines.front().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Only the first colon separates, so values may contain more. A repeated header keeps its
        // last value.
        if (colon > 0) reply.headers[line.left(colon).trimmed().toLower().toStdString()] = line.mid(colon + 1).trimmed().toStdString();
    }
    reply.body = raw.mid(headEnd + 4).toStdString();
    return reply;
}

}  // namespace ostrel::test
