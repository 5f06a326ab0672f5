#include "api/server.hpp"

#include "api/health.hpp"
#include "api/serve_file.hpp"

namespace wardlet::api {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

net::Response json(const JsonAnswer& a) {
    net::Response r;
    r.status = a.status;
    r.headers.Set("Content-Type", "application/json");
    r.body = a.body;
    return r;
}

bool isAPIPath(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

}  // namespace

std::optional<std::string> DecodePath(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 2 >= raw.size()) return std::nullopt;
        int hi = hexDigit(raw[i + 1]), lo = hexDigit(raw[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '/' || c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

void Server::Serve(const net::Request& request, net::Responder& responder) const {
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (request.path == "/healthz" && read) return responder.Respond(json(HealthAnswer(config_.Replica)));
    if (request.path == "/readyz" && read) {
        Readiness r{.ready = config_.Ready ? config_.Ready() : true, .storeAnswers = config_.StoreAnswers};
        return responder.Respond(json(ReadyAnswer(r)));
    }
    auto path = DecodePath(request.path);
    if (!path) return responder.Respond(net::PlainError(400, "invalid request path"));
    if (isAPIPath(*path)) return responder.Respond(net::PlainError(404, "not found"));

    // HEAD is answered as GET: the server keeps the length and drops the body.
    FileRequest file{.method = request.method == "HEAD" ? std::string_view("GET") : std::string_view(request.method),
                     .path = *path,
                     .query = request.query,
                     .acceptEncoding = request.headers.Get("Accept-Encoding"),
                     .ifNoneMatch = request.headers.Get("If-None-Match")};
    FileReply reply = ServeFile(config_.UI, file);
    net::Response r;
    r.status = reply.status;
    for (auto& h : reply.headers) {
        if (h.name != "Content-Length") r.headers.Add(std::string(h.name), std::move(h.value));
    }
    r.body.assign(reply.body);
    responder.Respond(std::move(r));
}

net::HttpServer::Handler Server::Handler() const {
    return [this](net::Request request, net::Responder responder) { Serve(request, responder); };
}

}  // namespace wardlet::api
