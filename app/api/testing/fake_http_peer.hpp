#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <utility>

namespace wardlet::app::api {

// One request as the fake peer received it; header names lower-cased.
struct PeerRequest {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

// How to answer one request.
struct PeerAnswer {
    enum class Way {
        whole,    // head and body at once
        hang,     // read the request, never answer
        trickle,  // the head, then the body one byte every `every`
        close,    // close the connection without a word
    };
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    Way way = Way::whole;
    std::chrono::milliseconds every{20};
};

// A scriptable HTTP/1.1 server on an ephemeral port of 127.0.0.1, on the
// test's event loop; one request per connection.
class FakeHttpPeer : public QObject {
    Q_OBJECT

public:
    using Script = std::function<PeerAnswer(const PeerRequest&)>;

    explicit FakeHttpPeer(Script script);

    // "http://127.0.0.1:<port>"
    QString url() const;
    quint16 port() const { return server_.serverPort(); }
    const QList<PeerRequest>& requests() const { return requests_; }
    void setScript(Script script) { script_ = std::move(script); }

private:
    void accept();

    QTcpServer server_;
    Script script_;
    QList<PeerRequest> requests_;
};

}  // namespace wardlet::app::api
