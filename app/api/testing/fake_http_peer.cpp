/*
 * Answers HTTP requests on a loopback port with whatever a script function returns. Each accepted
 * socket has its own buffer: data is appended and parsed again until a request is whole, then the
 * request is recorded and passed to the script. The answer's way decides whether bytes go out at
 * once, one at a time from a timer, or not at all.
 */
#include "api/testing/fake_http_peer.hpp"

#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

namespace wardlet::app::api {
namespace {

// The request in buf once it is whole.
std::optional<PeerRequest> parse(const QByteArray& buf) {
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    // Splitting on '\n' leaves a '\r' at the end of the lines, which the trimmed() calls below
    // take off.
    const QList<QByteArray> lines = buf.left(end).split('\n');
    PeerRequest req;
    // value() gives an empty array for a missing part, so a short request line yields an empty
    // method or target rather than an index out of range.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped. A repeated header keeps
        // its last value, since insert() overwrites.
        if (colon > 0) req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = req.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's "\r\n\r\n": with end = 30 and a length of 5, the buffer must hold
    // 39 bytes.
    if (buf.size() - end - 4 < length) return std::nullopt;
    req.body = buf.mid(end + 4, length);
    return req;
}

QByteArray head(const PeerAnswer& a) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Answer\r\n";
    bool length = false;
    for (const auto& [k, v] : a.headers) {
        out += k + ": " + v + "\r\n";
        length = length || k.toLower() == "content-length";
    }
    // A Content-Length from the script wins, so an answer can declare a length that differs from
    // its body.
    if (!length) out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    return out + "Connection: close\r\n\r\n";
}

void trickle(QTcpSocket* socket, const PeerAnswer& answer) {
    // As a child of the socket the timer dies with it, so no tick can reach a deleted socket.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = answer.body] {
        // The close takes a tick of its own: three bytes at 20 ms go out at about 20, 40 and 60
        // ms, and the connection ends at 80.
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(answer.every);
}

}  // namespace

FakeHttpPeer::FakeHttpPeer(Script script) : script_(std::move(script)) {
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpPeer::accept);
    server_.listen(QHostAddress::LocalHost, 0);
}

QString FakeHttpPeer::url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

void FakeHttpPeer::accept() {
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied each
    // time.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buf = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buf] {
            *buf += socket->readAll();
            auto req = parse(*buf);
            if (!req) return;
            buf->clear();
            // Recorded before the script runs, so the script already finds this request in
            // requests().
            requests_.push_back(*req);
            const PeerAnswer answer = script_(*req);
            switch (answer.way) {
                case PeerAnswer::Way::hang:
                    return;
                case PeerAnswer::Way::close:
                    socket->disconnectFromHost();
                    return;
                case PeerAnswer::Way::trickle:
                    socket->write(head(answer));
                    trickle(socket, answer);
                    return;
                case PeerAnswer::Way::whole:
                    socket->write(head(answer) + answer.body);
                    // disconnectFromHost() first lets the pending bytes go out, so the answer is
                    // not cut short.
                    socket->disconnectFromHost();
                    return;
            }
        });
    }
}

}  // namespace wardlet::app::api
