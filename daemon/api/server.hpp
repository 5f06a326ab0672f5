#pragma once

// The daemon's control API: the JSON routes under "/api/", the live stream,
// the metrics page, health and readiness, and the dashboard's files for every
// other path.
//
// Every request passes, in order: the canonical path (decoded once; unclean
// paths are redirected), the guard (Host and Origin), authentication (which
// attaches an Identity), the router (unknown "/api/" paths 404, a known path
// with another method 405), the admin check of admin routes, then the body cap
// of the route; only then is the body read and the handler run. The same
// checks run on the request's head before its body is read (BodyLimit), so a
// refused caller never makes the server read a body (a token that only the
// store can place gets a small one read before its answer).
//
// Threading: Serve runs on the HTTP server's workers, many at once. Fields set
// at construction are read without locks; UsePF/SysDNS sit under netMu_, the
// enrollment table under its own lock; rebuilds run on one background worker
// and streams are fed by the pump threads, both ended by Stop.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/auth.hpp"
#include "api/enroll.hpp"
#include "api/hub.hpp"
#include "api/metrics.hpp"
#include "api/network.hpp"
#include "api/rebuilder.hpp"
#include "api/router.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/file_tree.hpp"
#include "base/task_queue.hpp"
#include "net/http_server.hpp"
#include "store/threats.hpp"

namespace wardlet::store {
class Store;
class Gravity;
}  // namespace wardlet::store
namespace wardlet::blocklist {
class Matcher;
class Manager;
}  // namespace wardlet::blocklist
namespace wardlet::dns {
class Handler;
class Cache;
}  // namespace wardlet::dns
namespace wardlet::intel {
class Engine;
}
namespace wardlet::ai {
class Analyst;
}

namespace wardlet::api {

class ReplicaSyncer;
class StreamPump;

struct ServerConfig {
    store::Store& Store;
    blocklist::Matcher& Matcher;
    blocklist::Manager& Mgr;
    dns::Cache& Cache;
    api::Hub& Hub;
    NetworkControl& Network;
    const base::FileTree& UI;
    dns::Handler* DNS = nullptr;             // none: the steps that need it are skipped
    const store::Gravity* Gravity = nullptr;  // the Bloom counters of the metrics page
    ReplicaSyncer* Syncer = nullptr;         // only on a replica
    intel::Engine* Intel = nullptr;          // none: mode "off", settings empty
    ai::Analyst* AI = nullptr;               // none: the AI routes answer 503
    std::vector<std::string> DefaultUpstreams;
    std::string Token;      // empty: every caller is an administrator
    std::string SyncToken;  // trimmed; empty: no sync identity
    bool MetricsPublic = false;
    std::vector<std::string> AllowedHosts;
    std::function<bool()> Ready;
    std::function<std::uint64_t()> LogDropped;
    std::function<bool()> LogWriting;  // false while the query log's writes fail; empty: always true
    // The refusals of the daemon's HTTP listeners, for the metrics page.
    std::function<std::vector<ListenerRefusals>()> ConnectionsRefused;
    std::string Name;
    std::string ID;
    int DNSPort = 53;
    int DoHPort = 0;
    std::string EnrollMode;  // "auto" (also when empty), "approve" or "off"
    std::string Mode;        // "standalone" or "server"
    bool IsDev = false;      // no origin check
    bool UsePF = false;
    bool SysDNS = false;
    int PFPort = 5300;
    std::filesystem::path DataDir;
    const base::Clock& Clock = base::systemClock();
};

class Server {
public:
    explicit Server(ServerConfig config);
    // Stops when still running.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Answers one request; runs on the HTTP server's workers (see OnIoThreadHook).
    void Serve(const net::Request& request, net::Responder responder);
    // The limit of one request's body, from its head; cheap, no store access.
    net::BodyLimit BodyLimit(const net::Request& head) const;
    // Serve and BodyLimit as the HTTP server's hooks; the Server must outlive it.
    net::HttpServer::Handler Handler();
    std::function<net::BodyLimit(const net::Request&)> BodyLimitHook() const;
    // Picks the requests Serve answers at once, touching neither the store nor
    // a lock (the liveness probe), so the HTTP server may serve them on its
    // I/O thread rather than hand them to a worker.
    std::function<bool(const net::Request&)> OnIoThreadHook() const;

    // Ends the live streams, cancels the AI calls and joins their worker, the
    // search worker and the rebuild worker; after the HTTP server's Shutdown, before the store
    // closes.
    void Stop();

    // Waits until no rebuild runs or waits (tests).
    void WaitRebuilds();

    struct Call {
        const net::Request& req;
        std::string_view path;  // clean
        Identity who;
        std::string id;  // the {id} path value
    };
    using RouteHandler = std::function<void(const Call&, net::Responder&)>;

private:
    void buildRoutes();
    // The refusal of a request before its body, or none; fills match. Quick:
    // without the store, and unplaced is set for a token only it could place.
    std::optional<net::Response> precheck(const net::Request& req, std::string_view path, bool quick,
                                          Identity* who, Router<RouteHandler>::Match* match,
                                          bool* unplaced = nullptr) const;
    net::Response dashboard(const net::Request& req, std::string_view path) const;

    // Helpers shared by the handlers.
    Result<std::string> caller(const Call& c);
    void rebuild(bool force);
    void changed();
    std::string enrollMode() const;
    std::string effectiveMode() const;
    std::string streamKey(const Call& c) const;
    // The addresses whose findings the caller sees: all for an admin.
    Result<store::ClientFilter> callerAddresses(const Call& c);
    // Runs work (a provider call, up to a minute) on the AI worker and answers
    // from there, so no HTTP worker waits on a provider; 503 when its queue
    // is full.
    void later(net::Responder& out, std::function<net::Response(const base::Context&)> work);

    // Health, readiness, metrics, discovery, caller.
    net::Response healthz(const Call&);
    net::Response readyz(const Call&);
    net::Response metrics(const Call&);
    net::Response discovery(const Call&);
    net::Response me(const Call&);
    // Statistics and the query log.
    net::Response summary(const Call&);
    net::Response top(const Call&);
    net::Response timeline(const Call&);
    net::Response queries(const Call&);
    void queryPage(const Call&, net::Responder&);
    net::Response clientStats(const Call&);
    void stream(const Call&, net::Responder&);
    // Blocking and network.
    net::Response getBlocking(const Call&);
    net::Response setBlocking(const Call&);
    net::Response pfStatus(const Call&);
    net::Response updateNetwork(const Call&);
    // Lists, categories, cache.
    net::Response lists(const Call&);
    net::Response addList(const Call&);
    net::Response refreshLists(const Call&);
    net::Response patchList(const Call&);
    net::Response deleteList(const Call&);
    net::Response listCategories(const Call&);
    net::Response setCategory(const Call&);
    net::Response refreshCategories(const Call&);
    net::Response cacheInfo(const Call&);
    net::Response flushCache(const Call&);
    net::Response deleteCache(const Call&);
    // Clients and rules.
    net::Response listClients(const Call&);
    net::Response heartbeat(const Call&);
    net::Response patchClient(const Call&);
    net::Response deleteClient(const Call&);
    net::Response rules(const Call&);
    net::Response addRule(const Call&);
    net::Response patchRule(const Call&);
    net::Response deleteRule(const Call&);
    // Enrollment.
    net::Response enroll(const Call&);
    net::Response listPending(const Call&);
    net::Response approve(const Call&);
    net::Response deny(const Call&);
    net::Response issueToken(const Call&);
    // Sync, export, import, upstreams.
    net::Response syncBundle(const Call&);
    net::Response syncStatus(const Call&);
    net::Response exportData(const Call&);
    net::Response importData(const Call&);
    net::Response getUpstreams(const Call&);
    net::Response setUpstreams(const Call&);
    net::Response resetUpstreams(const Call&);
    net::Response currentUpstreams();
    // Threat findings, their settings, the AI analyst.
    net::Response intelSummary(const Call&);
    net::Response intelEvents(const Call&);
    net::Response intelAction(const Call&);
    net::Response getIntelConfig(const Call&);
    net::Response setIntelConfig(const Call&);
    net::Response intelConfigAnswer();
    void testProvider(const Call&, net::Responder&);
    void explain(const Call&, net::Responder&);
    void digest(const Call&, net::Responder&);

    ServerConfig c_;
    Authenticator auth_;
    Router<RouteHandler> router_;
    Enrollment enr_;
    mutable std::shared_mutex netMu_;
    bool usePF_;
    bool sysDNS_;
    std::unique_ptr<StreamPump> pump_;
    std::stop_source aiStop_;                     // ends the AI calls at Stop
    std::optional<base::TaskQueue> aiCalls_;      // reset by Stop: runs the rest, joins
    std::optional<base::TaskQueue> searches_;     // the same, for searches of the log
    Rebuilder rebuilder_;  // last: its worker may run until Stop
};

}  // namespace wardlet::api
