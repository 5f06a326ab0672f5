#include "dns/doh_handler.hpp"

#include <algorithm>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/base64url.hpp"
#include "base/ip.hpp"
#include "base/strings.hpp"
#include "net/query_params.hpp"

namespace wardlet::dns {
namespace asio = boost::asio;

namespace {

net::Response notFound() { return net::PlainError(404, "404 page not found"); }

net::Response methodNotAllowed() {
    auto r = net::PlainError(405, "method not allowed");
    r.headers.Set("Allow", "GET, POST");
    return r;
}

// The answer that the head alone decides, before any body is read.
std::optional<net::Response> refuseHead(const net::Request& req) {
    if (req.path != DoHHandler::kPath) return notFound();
    if (req.method == "GET") return std::nullopt;
    if (req.method == "POST") {
        if (req.headers.Get("Content-Type") != DoHHandler::kContentType)
            return net::PlainError(415, "unsupported content-type");
        return std::nullopt;
    }
    return methodNotAllowed();
}

bool xffName(std::string_view name) {
    constexpr std::string_view kName = "x-forwarded-for";
    return name.size() == kName.size() &&
           std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

asio::ip::address toAddress(const base::IPAddr& ip) {
    if (ip.isV4())
        return asio::ip::address_v4({ip.bytes[12], ip.bytes[13], ip.bytes[14], ip.bytes[15]});
    return asio::ip::address_v6(ip.bytes);
}

DoHHandler::Client parseClient(std::string_view text) {
    std::string host(text);
    std::uint16_t port = 0;
    if (auto hp = base::splitHostPort(text)) {
        host = hp->host;
        const auto& p = hp->port;
        if (auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
            ec != std::errc() || end != p.data() + p.size())
            port = 0;
    }
    DoHHandler::Client c;
    c.port = port;
    if (auto ip = base::parseIP(host)) c.ip = toAddress(*ip);
    else c.name = std::string(text);  // the log, rate limit and threat checks take it as written
    return c;
}

// The HTTP answer of a DNS reply: 200 with it, or 500 when it is no message.
void respondWith(net::Responder& w, std::span<const std::uint8_t> reply) {
    wire::Header h;
    if (!wire::readHeader(reply, h)) {
        w.Respond(net::PlainError(500, "pack failed"));
        return;
    }
    net::Response r;
    r.headers.Add("Content-Type", std::string(DoHHandler::kContentType));
    r.body.assign(reply.begin(), reply.end());
    w.Respond(std::move(r));
}

// A request handed on beyond ServeHTTP: the first reply of any of its writers
// becomes the HTTP answer; when the last one goes without one, the client gets
// 500 "no response". Until then it holds work on the connection's event loop:
// the writers keep that loop's executor, so the loop (and its server) must not
// end before the last of them.
class SharedReply {
  public:
    SharedReply(net::Responder w, bool answered, asio::any_io_executor loop)
        : answered_(answered),
          w_(std::move(w)),
          work_(loop ? asio::prefer(std::move(loop), asio::execution::outstanding_work.tracked)
                     : asio::any_io_executor{}) {}
    ~SharedReply() {
        if (!answered_) w_.Respond(net::PlainError(500, "no response"));
    }
    SharedReply(const SharedReply&) = delete;
    SharedReply& operator=(const SharedReply&) = delete;

    void answer(std::span<const std::uint8_t> reply) {
        std::lock_guard lock(mu_);
        if (answered_) return;
        answered_ = true;
        respondWith(w_, reply);
    }

  private:
    std::mutex mu_;
    bool answered_ = false;
    net::Responder w_;
    const asio::any_io_executor work_;
};

// The writer of one DoH request. The one ServeHTTP makes answers straight
// into the request's Responder (a cached answer needs nothing more); the
// first Detach moves that Responder into a SharedReply that every writer of
// the request then answers through.
class DoHResponseWriter final : public ResponseWriter {
  public:
    DoHResponseWriter(net::Responder w, DoHHandler::Client remote)
        : own_(std::move(w)), remote_(std::move(remote)), loop_(own_.Executor()) {}
    DoHResponseWriter(std::shared_ptr<SharedReply> shared, DoHHandler::Client remote,
                      asio::any_io_executor loop)
        : own_(nullptr), shared_(std::move(shared)), remote_(std::move(remote)), loop_(std::move(loop)) {}
    ~DoHResponseWriter() override {
        if (!shared_ && !answered_) own_.Respond(net::PlainError(500, "no response"));
    }

    const asio::ip::address& RemoteIP() const override { return remote_.ip; }
    std::uint16_t RemotePort() const override { return remote_.port; }
    std::string_view RemoteName() const override { return remote_.name; }
    // Not UDP: a DoH reply is never truncated.
    bool IsUDP() const override { return false; }
    void WriteMsg(std::span<const std::uint8_t> reply) override {
        if (shared_) {
            shared_->answer(reply);
        } else if (!answered_) {
            answered_ = true;
            respondWith(own_, reply);
        }
    }
    std::unique_ptr<ResponseWriter> Detach() override {
        if (!shared_) shared_ = std::make_shared<SharedReply>(std::move(own_), answered_, loop_);
        return std::make_unique<DoHResponseWriter>(shared_, remote_, loop_);
    }
    asio::any_io_executor Executor() const override { return loop_; }

  private:
    net::Responder own_;     // until detached
    bool answered_ = false;  // through own_
    std::shared_ptr<SharedReply> shared_;
    DoHHandler::Client remote_;
    // The connection's; last, so it goes before the shared reply whose work
    // keeps its loop (and server) there.
    asio::any_io_executor loop_;
};

}  // namespace

net::BodyLimit DoHHandler::BodyLimitFor(const net::Request& head) const {
    auto refusal = refuseHead(head);
    return net::BodyLimit{kBodyCap - 1,
                          refusal ? std::move(refusal) : net::PlainError(400, "bad body")};
}

DoHHandler::Client DoHHandler::ClientOf(const net::Request& req) const {
    if (!config_.TrustedXFF || req.headers.Get("X-Forwarded-For").empty())
        return Client{req.peerAddress, req.peerPort};
    // Repeated fields make one list, and a proxy appends the peer it saw at
    // the end of the last one.
    std::string_view last;
    for (const auto& [name, value] : req.headers.Fields())
        if (xffName(name)) last = value;
    if (const auto comma = last.rfind(','); comma != std::string_view::npos)
        last.remove_prefix(comma + 1);
    return parseClient(base::trim(last));
}

void DoHHandler::ServeHTTP(net::Request req, net::Responder w) {
    if (auto refusal = refuseHead(req)) {
        w.Respond(std::move(*refusal));
        return;
    }
    wire::Bytes msg;
    if (req.method == "GET") {
        auto param = net::QueryValue(req.query, "dns");
        auto bytes = param && !param->empty() ? base::decodeBase64URL(*param) : std::nullopt;
        if (!bytes || bytes->empty()) {
            w.Respond(net::PlainError(400, "bad dns param"));
            return;
        }
        msg = std::move(*bytes);
    } else {
        if (req.body.empty() || req.body.size() >= kBodyCap) {
            w.Respond(net::PlainError(400, "bad body"));
            return;
        }
        msg.assign(req.body.begin(), req.body.end());
    }
    wire::Info info;
    if (wire::parse(msg, info) != wire::WireError::kOk) {
        w.Respond(net::PlainError(400, "malformed dns message"));
        return;
    }
    // A response sent as a query would have the inner handler answer an answer.
    if (info.header.qr()) {
        w.Respond(net::PlainError(400, "dns message is not a query"));
        return;
    }
    DoHResponseWriter writer(std::move(w), ClientOf(req));
    config_.Inner.ServeDNS(writer, msg, info);
}

}  // namespace wardlet::dns
