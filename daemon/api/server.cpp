/*
 * Takes a request from its head to its answer: canonical path, precheck, then a route's handler or
 * the dashboard's files. The HTTP server comes in through the hooks, with the head to learn how
 * much body to read and with the whole request to have it answered; both ways share the same
 * checks, but only the second may ask the store. Handlers either return a response or keep the
 * Responder and answer later. The routes are registered in the constructor, before a request can
 * arrive, and Stop ends the streams and the background workers that handlers hand work to.
 */
#include "api/server.hpp"

#include "api/answer.hpp"
#include "api/path.hpp"
#include "api/serve_file.hpp"
#include "api/guard.hpp"
#include "api/stream_pump.hpp"
#include "base/strings.hpp"
#include "blocklist/manager.hpp"
#include "dns/cache.hpp"
#include "model/norm_ip.hpp"
#include "store/store.hpp"

namespace wardlet::api {
namespace {

// One deadline for the whole rebuild, not for each step: if the catalog takes two minutes, the
// refresh has three left.
constexpr auto kRebuildDeadline = std::chrono::minutes(5);
// AI calls waiting for the AI worker; more are refused rather than queued.
constexpr std::size_t kAICallQueue = 16;
// Searches have a queue apart from the AI calls, so slow provider calls cannot take their places.
constexpr std::size_t kSearchQueue = 16;
// The most body read for a token that only the store can place, on a route
// that needs more than a client's.
constexpr std::size_t kUnplacedBody = 16 * 1024;

const char* const kEnrollUsage = R"(send {"id": "<8-64 hex chars>", "name": "..."})";

// The answer to a path not in its canonical form, whether a body follows or
// not; none for a clean path.
std::optional<net::Response> uncleanPath(const CanonicalPath& canon) {
    if (canon.kind == CanonicalPath::Kind::Invalid) return Fail(400, "invalid request path");
    if (canon.kind == CanonicalPath::Kind::Redirect) {
        net::Response r{.status = 301};
        r.headers.Set("Location", canon.location);
        return r;
    }
    return std::nullopt;
}

}  // namespace

// Members are built in the order the class declares them, c_ first, so the later ones read c_ and
// never config, which has been moved from. The callbacks capture this, which holds because a
// Server can be neither copied nor moved.
Server::Server(ServerConfig config)
    : c_(std::move(config)),
      auth_({.token = c_.Token,
             .syncToken = c_.SyncToken,
             .clientByToken = [this](std::string_view t) { return c_.Store.ClientByToken(t); }}),
      enr_(c_.Clock),
      usePF_(c_.UsePF),
      sysDNS_(c_.SysDNS),
      pump_(std::make_unique<StreamPump>()),
      aiCalls_(std::in_place, kAICallQueue),
      searches_(std::in_place, kSearchQueue),
      rebuilder_([this](std::stop_token stop, RebuildAsk ask) {
          // The context ends at the deadline or when the worker is told to stop, whichever comes
          // first, so Stop need not wait out the five minutes.
          base::Context ctx{stop};
          ctx = ctx.withTimeout(kRebuildDeadline);
          if (ask.catalog) c_.Mgr.SyncCatalog(ctx);
          (void)c_.Mgr.Refresh(ctx, ask.force);  // its failures are logged by the manager
      }) {
    buildRoutes();
}

// Stop may have run already. Its request_stop and reset calls do nothing the second time, and the
// pump and the rebuilder have to accept a second Stop as well.
Server::~Server() { Stop(); }

void Server::Stop() {
    pump_->Stop();
    // Must come before the reset below, which runs the queued calls and joins the worker: with
    // sixteen waiting at up to a minute each, an uncancelled queue could hold up the shutdown for
    // a quarter of an hour.
    aiStop_.request_stop();
    // Leaves the optional empty, so no handler may use the queue from here on; hence the HTTP
    // server shuts down first.
    aiCalls_.reset();
    searches_.reset();
    rebuilder_.Stop();
}

void Server::WaitRebuilds() { rebuilder_.Idle(); }

void Server::buildRoutes() {
    // Wraps a handler that returns its response, which is sent before the worker moves on.
    auto plain = [this](net::Response (Server::*fn)(const Call&)) -> RouteHandler {
        return [this, fn](const Call& c, net::Responder& out) { out.Respond((this->*fn)(c)); };
    };
    // Handlers that keep the Responder (streams, provider calls).
    auto deferred = [this](void (Server::*fn)(const Call&, net::Responder&)) -> RouteHandler {
        return [this, fn](const Call& c, net::Responder& out) { (this->*fn)(c, out); };
    };
    using A = Access;
    // precheck itself tests only for Admin. On a route with another access value authentication is
    // the sole gate there, and any finer limit, such as which rows a client sees, is up to the
    // handler.
    auto& r = router_;
    r.Add("GET", "/healthz", A::Public, plain(&Server::healthz));
    r.Add("GET", "/readyz", A::Public, plain(&Server::readyz));
    r.Add("GET", "/metrics", A::Own, plain(&Server::metrics));
    r.Add("GET", "/api/discovery", A::Public, plain(&Server::discovery));
    r.Add("GET", "/api/sync/bundle", A::Own, plain(&Server::syncBundle));
    r.Add("GET", "/api/sync/status", A::Admin, plain(&Server::syncStatus));
    r.Add("GET", "/api/summary", A::Admin, plain(&Server::summary));
    r.Add("GET", "/api/top", A::Admin, plain(&Server::top));
    r.Add("GET", "/api/stats/clients", A::Admin, plain(&Server::clientStats));
    r.Add("GET", "/api/export", A::Admin, plain(&Server::exportData));
    // 8u << 20 is 8388608 bytes, 8 MiB.
    r.Add("POST", "/api/import", A::Admin, plain(&Server::importData),
          {.maxBytes = 8u << 20, .overLimit = Fail(400, "not valid JSON: request body too large")});
    r.Add("GET", "/api/timeline", A::Admin, plain(&Server::timeline));
    r.Add("GET", "/api/queries", A::Any, deferred(&Server::queryPage));
    r.Add("GET", "/api/stream", A::Any, deferred(&Server::stream));
    r.Add("GET", "/api/blocking", A::Any, plain(&Server::getBlocking));
    r.Add("PUT", "/api/blocking", A::Any, plain(&Server::setBlocking));
    r.Add("GET", "/api/lists", A::Admin, plain(&Server::lists));
    r.Add("POST", "/api/lists", A::Admin, plain(&Server::addList));
    // No POST route has an {id} at this depth, so "refresh" cannot be taken for a list's id.
    r.Add("POST", "/api/lists/refresh", A::Admin, plain(&Server::refreshLists));
    r.Add("PATCH", "/api/lists/{id}", A::Admin, plain(&Server::patchList));
    r.Add("DELETE", "/api/lists/{id}", A::Admin, plain(&Server::deleteList));
    r.Add("GET", "/api/categories", A::Admin, plain(&Server::listCategories));
    r.Add("PUT", "/api/categories/{id}", A::Admin, plain(&Server::setCategory));
    r.Add("POST", "/api/categories/refresh", A::Admin, plain(&Server::refreshCategories));
    r.Add("GET", "/api/rules", A::Any, plain(&Server::rules));
    // Adding and deleting rules is open to clients while patching is not, so these two handlers
    // must themselves settle which rules a client may touch.
    r.Add("POST", "/api/rules", A::Any, plain(&Server::addRule));
    r.Add("PATCH", "/api/rules/{id}", A::Admin, plain(&Server::patchRule));
    r.Add("DELETE", "/api/rules/{id}", A::Any, plain(&Server::deleteRule));
    r.Add("GET", "/api/clients", A::Admin, plain(&Server::listClients));
    r.Add("POST", "/api/clients/heartbeat", A::Any, plain(&Server::heartbeat));
    r.Add("PATCH", "/api/clients/{id}", A::Admin, plain(&Server::patchClient));
    r.Add("DELETE", "/api/clients/{id}", A::Admin, plain(&Server::deleteClient));
    r.Add("GET", "/api/cache", A::Admin, plain(&Server::cacheInfo));
    r.Add("POST", "/api/cache/flush", A::Admin, plain(&Server::flushCache));
    r.Add("DELETE", "/api/cache", A::Admin, plain(&Server::deleteCache));
    r.Add("GET", "/api/upstreams", A::Admin, plain(&Server::getUpstreams));
    r.Add("PUT", "/api/upstreams", A::Admin, plain(&Server::setUpstreams));
    r.Add("POST", "/api/upstreams/reset", A::Admin, plain(&Server::resetUpstreams));
    r.Add("GET", "/api/me", A::Any, plain(&Server::me));
    // Open to callers without a token, hence the small cap; a body over it gets the usage text.
    r.Add("POST", "/api/enroll", A::Public, plain(&Server::enroll),
          {.maxBytes = 4096, .overLimit = Fail(400, kEnrollUsage)});
    r.Add("GET", "/api/enrollments", A::Admin, plain(&Server::listPending));
    r.Add("POST", "/api/enrollments/{id}/approve", A::Admin, plain(&Server::approve));
    r.Add("DELETE", "/api/enrollments/{id}", A::Admin, plain(&Server::deny));
    r.Add("POST", "/api/clients/{id}/token", A::Admin, plain(&Server::issueToken));
    // A body over its cap is a decoding failure, as the handler would report it.
    auto bounded = [](std::size_t n) { return BodyCap{.maxBytes = n, .overLimit = Fail(400, "request body too large")}; };
    r.Add("GET", "/api/intel/summary", A::Any, plain(&Server::intelSummary));
    r.Add("GET", "/api/intel/events", A::Any, plain(&Server::intelEvents));
    r.Add("POST", "/api/intel/events/{id}/action", A::Any, plain(&Server::intelAction), bounded(4096));
    r.Add("GET", "/api/intel/config", A::Admin, plain(&Server::getIntelConfig));
    r.Add("PUT", "/api/intel/config", A::Admin, plain(&Server::setIntelConfig), bounded(16384));
    r.Add("POST", "/api/intel/test", A::Admin, deferred(&Server::testProvider), bounded(8192));
    r.Add("POST", "/api/ai/explain", A::Any, deferred(&Server::explain), bounded(4096));
    r.Add("POST", "/api/ai/digest", A::Admin, deferred(&Server::digest));
    r.Add("GET", "/api/pfstatus", A::Admin, plain(&Server::pfStatus));
    r.Add("POST", "/api/network", A::Admin, plain(&Server::updateNetwork),
          {.maxBytes = 1024, .overLimit = Fail(400, "bad json")});
}

// The order decides which refusal a caller sees. Authentication comes before the 404 and 405
// answers, so a caller it turns away gets the same refusal whether or not the API route exists.
std::optional<net::Response> Server::precheck(const net::Request& req, std::string_view path, bool quick,
                                              Identity* who, Router<RouteHandler>::Match* match,
                                              bool* unplaced) const {
    if (auto refused = Guard(req, path, c_.AllowedHosts, c_.IsDev)) return refused;
    *match = router_.Find(req.method, path);
    const bool api = path.starts_with("/api/");
    // Leaves before authentication, with who untouched. The test on allow matters for paths
    // outside "/api/": a POST to "/healthz" finds no route but a known path, so it goes on to the
    // 405 instead of getting the index page.
    if (!match->route && !api && match->allow.empty()) return std::nullopt;  // the dashboard's
    if (quick) {
        // Three outcomes: nothing when the store would have to decide, a refusal, or an identity.
        // Hence the two levels of dereference below.
        auto id = auth_.Quick(req, path);
        if (!id) {
            // Only the store can tell a client token from a stranger's.
            if (unplaced) *unplaced = true;
            // No refusal, but no approval either: the 404, 405 and admin checks below have not
            // run, so the caller must look at unplaced.
            return std::nullopt;
        }
        if (!*id) return id->error();
        *who = **id;
    } else {
        auto id = auth_.Authenticate(req, path);
        if (!id) return id.error();
        *who = *id;
    }
    if (!match->route) {
        if (!match->allow.empty()) {
            net::Response r = Fail(405, "method not allowed");
            r.headers.Set("Allow", match->allow);
            return r;
        }
        return Fail(404, "not found");
    }
    // Runs after the route is known, since the need for an admin is a property of the route.
    if (match->route->access == Access::Admin && !who->admin) return Fail(403, "admin token required");
    return std::nullopt;
}

// Returns how many bytes to read and the answer for a body that exceeds them; a refusal known from
// the head alone comes with a cap of 0. Nothing found here is passed on, so Serve checks again.
net::BodyLimit Server::BodyLimit(const net::Request& head) const {
    auto canon = Canonicalize(head.path, head.query);
    if (auto answer = uncleanPath(canon)) return {0, std::move(*answer)};
    Identity who;
    Router<RouteHandler>::Match match;
    bool unplaced = false;
    if (auto refused = precheck(head, canon.path, true, &who, &match, &unplaced)) return {0, std::move(*refused)};
    // On a route open to clients the token may well be good, so the route's own cap applies and
    // Serve decides with the store.
    if (unplaced && !(match.route && match.route->access == Access::Any)) {
        // A token only the store can place, where no client may go: a
        // client's is refused after the body anyway, so a stranger gets no
        // more than a small body read before its 401.
        const std::size_t cap = match.route ? std::min(match.route->body.maxBytes, kUnplacedBody) : 0;
        return {cap, Fail(401, "unauthorized")};
    }
    if (!match.route) return {0, std::nullopt};  // the dashboard reads no body
    return {match.route->body.maxBytes, match.route->body.overLimit};
}

void Server::Serve(const net::Request& req, net::Responder out) {
    auto canon = Canonicalize(req.path, req.query);
    if (auto answer = uncleanPath(canon)) return out.Respond(std::move(*answer));
    Identity who;
    Router<RouteHandler>::Match match;
    // The full check, store included: the look at the head may have left the token undecided.
    if (auto refused = precheck(req, canon.path, false, &who, &match)) return out.Respond(std::move(*refused));
    if (!match.route) return out.Respond(dashboard(req, canon.path));
    // The call refers to the request and views canon, a local, so a handler that answers later
    // must copy what it needs before it returns.
    Call call{.req = req, .path = canon.path, .who = std::move(who), .id = std::move(match.id)};
    // The handler gets a reference to this function's own Responder and has to move it out to
    // answer after returning.
    match.route->handler(call, out);
}

net::Response Server::dashboard(const net::Request& req, std::string_view path) const {
    // HEAD is answered as GET: the server keeps the length and drops the body.
    FileRequest file{.method = req.method == "HEAD" ? std::string_view("GET") : std::string_view(req.method),
                     .path = path,
                     .query = req.query,
                     .acceptEncoding = req.headers.Get("Accept-Encoding"),
                     .ifNoneMatch = req.headers.Get("If-None-Match")};
    FileReply reply = ServeFile(c_.UI, file);
    net::Response r;
    r.status = reply.status;
    for (auto& h : reply.headers) {
        // The length is left to the HTTP server, which takes it from the body; passing it on as
        // well could send it twice.
        if (h.name != "Content-Length") r.headers.Add(std::string(h.name), std::move(h.value));
    }
    // Copies the embedded bytes, as the response owns its body.
    r.body.assign(reply.body);
    return r;
}

net::HttpServer::Handler Server::Handler() {
    // The request is taken by value and lives until Serve returns, which is as long as handlers
    // may refer to it.
    return [this](net::Request request, net::Responder responder) { Serve(request, std::move(responder)); };
}

std::function<net::BodyLimit(const net::Request&)> Server::BodyLimitHook() const {
    return [this](const net::Request& head) { return BodyLimit(head); };
}

std::function<bool(const net::Request&)> Server::OnIoThreadHook() const {
    // Only the exact path: any other spelling takes the usual way to its
    // redirect or refusal.
    return [](const net::Request& head) {
        return head.path == "/healthz" && (head.method == "GET" || head.method == "HEAD");
    };
}

// ---- helpers of the handlers ----

Result<std::string> Server::caller(const Call& c) {
    // Finds the client a request belongs to, taking the first that fits: the identity from its
    // token, the id it claims in a header, then its address. The first two also record the client
    // as seen at this address.
    const std::string ip = model::NormIP(c.req.peerAddress.to_string());
    auto touch = [&](std::string_view id, std::string_view name) -> Result<std::string> {
        auto t = c_.Store.TouchClient(id, name, ip);
        if (!t) return std::unexpected(t.error());
        // The manager is told only when the store reports a move, not on every request.
        if (t->Moved) c_.Mgr.SyncClients();
        return std::string(id);
    };
    if (!c.who.client.empty()) return touch(c.who.client, "");
    // Only without a configured token is the header believed, since with one any caller could name
    // another client. An id that fails the check is no error; the caller is then placed by its
    // address.
    if (!auth_.HasToken()) {
        std::string_view hdr = c.req.headers.Get("X-Wardlet-Client");
        if (ValidClientID(hdr)) return touch(hdr, base::trim(c.req.headers.Get("X-Wardlet-Name")));
    }
    if (!ip.empty()) return c_.Store.ClientForIP(ip);
    return fail("cannot determine client address");
}

// Only asks for the rebuild and returns; the worker does it in the background.
void Server::rebuild(bool force) { rebuilder_.Request({.force = force}); }

void Server::changed() {
    // Cached answers may rest on the settings just changed, so they are dropped rather than left
    // to expire.
    c_.Cache.Flush();
    rebuild(false);
}

// Only the empty value is replaced; any other text is passed on unchecked.
std::string Server::enrollMode() const { return c_.EnrollMode.empty() ? "auto" : c_.EnrollMode; }
// Anything but the exact word "standalone", an empty mode included, counts as "server".
std::string Server::effectiveMode() const { return c_.Mode == "standalone" ? "standalone" : "server"; }

}  // namespace wardlet::api
