#include "platform/tcp_probe.hpp"

#include <QObject>
#include <QTcpSocket>
#include <deque>

namespace wardlet::app::platform {
namespace {

class TcpProbe final : public QObject, public ProbeConnection {
  public:
    TcpProbe(ServiceResolver& resolver, const ServiceEndpoint& endpoint, bool ipv4Only,
             ProbeConnector::OnState onState)
        : onState_(std::move(onState)) {
        QObject::connect(&socket_, &QTcpSocket::connected, this, [this] {
            ProbeState ready{.kind = ProbeState::Kind::ready,
                             .remoteHost = socket_.peerAddress(),
                             .remotePort = socket_.peerPort()};
            finish(std::move(ready));
        });
        QObject::connect(&socket_, &QAbstractSocket::errorOccurred, this, [this] {
            // One error ends an attempt, however many the socket reports.
            if (done_ || !trying_ || ending_) return;
            ending_ = true;
            lastError_ = socket_.errorString();
            // The socket takes the next address once this signal is over.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    socket_.abort();
                    ending_ = false;
                    trying_ = false;
                    if (!done_) next();
                },
                Qt::QueuedConnection);
        });
        resolution_ = resolver.resolve(endpoint, ipv4Only, [this](Result<ServiceAddress> r) {
            if (done_) return;
            if (!r) {
                finish({.kind = ProbeState::Kind::failed,
                        .description = QString::fromStdString(r.error().message())});
                return;
            }
            waiting_.push_back(std::move(*r));
            if (!trying_) next();
        });
    }

    ~TcpProbe() override {
        socket_.disconnect(this);
        socket_.abort();
    }

  private:
    // The next address waiting, or failure when there is none.
    void next() {
        if (waiting_.empty()) {
            finish({.kind = ProbeState::Kind::failed, .description = lastError_});
            return;
        }
        ServiceAddress to = waiting_.front();
        waiting_.pop_front();
        trying_ = true;
        socket_.connectToHost(to.address, to.port);
    }

    // The first outcome is the only one; the owner then drops the probe.
    void finish(ProbeState state) {
        if (done_) return;
        done_ = true;
        onState_(std::move(state));
    }

    ProbeConnector::OnState onState_;
    QTcpSocket socket_;
    std::unique_ptr<Resolution> resolution_;
    std::deque<ServiceAddress> waiting_;
    QString lastError_;
    bool trying_ = false;  // an address is being tried
    bool ending_ = false;  // its failure is being handled
    bool done_ = false;
};

}  // namespace

std::unique_ptr<ProbeConnection> TcpProbeConnector::connect(const ServiceEndpoint& endpoint,
                                                            bool ipv4Only, OnState onState) {
    return std::make_unique<TcpProbe>(resolver_, endpoint, ipv4Only, std::move(onState));
}

}  // namespace wardlet::app::platform
