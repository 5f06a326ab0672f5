/*
 * Builds the HTTP handler through which the companion app reads and steers a Relay. A request
 * first has to pass the host and token check, then its path picks the one method it may use, and
 * after that a branch calls into the relay. Each branch answers a success with the fresh status
 * object, so a change and its result travel in one exchange. A failed activation is answered in
 * two ways: a pf conflict as a 409 that lists the rules in the way, other errors as a plain 500.
 */
#include "relay/control_api.hpp"

#include <openssl/crypto.h>

#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace wardlet::relay {
namespace {

net::Response jsonOut(std::string body, int status = 200) {
    net::Response r{.status = status, .headers = {}, .body = std::move(body)};
    r.headers.Set("Content-Type", "application/json");
    return r;
}

// The length is compared first because CRYPTO_memcmp reads want.size() bytes from both sides; for
// equal lengths its running time does not depend on where the bytes differ.
bool tokenMatches(std::string_view got, const std::string& want) {
    return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::string conflictJSON(const sysdns::PFConflict& c, const std::string& remote) {
    base::Json j = base::Json::object();
    j["conflict"] = true;
    j["editable"] = c.Editable;
    int port = 0;
    if (auto hp = base::splitHostPort(remote)) port = std::atoi(hp->port.c_str());
    j["port"] = port;
    base::Json rules = base::Json::array();
    for (const auto& r : c.Rules) rules.push_back({{"anchor", r.Anchor}, {"rule", r.Rule}});
    j["rules"] = rules;
    return base::dumpJson(j) + "\n";
}

}  // namespace

bool loopbackHost(std::string_view host) {
    std::string h(host);
    // "[::1]:8053" is split here; a bare "[::1]" has no port to split off, so h keeps its brackets
    // until the loops below strip them.
    if (auto hp = base::splitHostPort(host)) h = hp->host;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.erase(h.begin());
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.pop_back();
    return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

// The handler owns its copy of the token but holds relay by reference, so the relay must outlive
// it.
net::HttpServer::Handler ControlHandler(Relay& relay, std::string token) {
    return [&relay, token = std::move(token)](net::Request req, net::Responder res) {
        std::string_view auth = req.headers.Get("Authorization");
        if (auth.starts_with("Bearer ")) auth.remove_prefix(7);
        if (!loopbackHost(req.headers.Get("Host")) || !tokenMatches(auth, token)) {
            res.Respond(net::PlainError(401, "unauthorized"));
            return;
        }
        struct Route {
            const char* method;
            const char* path;
        };
        static const Route routes[] = {{"GET", "/relay/status"},
                                       {"POST", "/relay/target"},
                                       {"POST", "/relay/enable"},
                                       {"POST", "/relay/disable"}};
        const char* allowed = nullptr;  // the one method the path takes
        for (const auto& r : routes)
            if (req.path == r.path) allowed = r.method;
        if (!allowed) {
            res.Respond(net::PlainError(404, "404 page not found"));
            return;
        }
        if (req.path == "/relay/status" && req.method == "GET") {
            res.Respond(jsonOut(relay.StatusJSON()));
        } else if (req.path == "/relay/target" && req.method == "POST") {
            auto j = base::parseJson(req.body);
            if (!j) return res.Respond(net::PlainError(400, j.error().message()));
            // A body that parses but has no string under "api" leaves this empty, which targetURL
            // then rejects with the 400 below.
            std::string api;
            if (j->is_object())
                if (auto it = j->find("api"); it != j->end() && it->is_string()) api = it->get<std::string>();
            auto url = targetURL(api);
            if (!url) return res.Respond(net::PlainError(400, "enter a full URL such as http://192.168.1.10:8553"));
            auto found = relay.discoverTarget(*url);
            if (!found) return res.Respond(net::PlainError(502, found.error().message()));
            res.Respond(jsonOut(relay.StatusJSON()));
        } else if (req.path == "/relay/enable" && req.method == "POST") {
            std::string mode;
            bool takeover = false;
            // Unlike the target call, this one accepts a missing or invalid body: an empty mode
            // keeps the saved method and takeover stays false.
            if (auto j = base::parseJson(req.body); j && j->is_object()) {
                if (auto it = j->find("mode"); it != j->end() && it->is_string()) mode = it->get<std::string>();
                if (auto it = j->find("takeover"); it != j->end() && it->is_boolean()) takeover = it->get<bool>();
            }
            if (!mode.empty() && mode != "auto" && mode != "relay" && mode != "pf")
                return res.Respond(net::PlainError(400, "mode must be auto, relay or pf"));
            const std::string remote = relay.remote();
            if (remote.empty()) return res.Respond(net::PlainError(400, "choose a server first"));
            if (!mode.empty()) relay.setMode(mode);
            if (auto r = relay.activateWith(takeover); !r) {
                if (r.error().conflict) return res.Respond(jsonOut(conflictJSON(*r.error().conflict, remote), 409));
                return res.Respond(net::PlainError(500, r.error().error.message()));
            }
            // Comes after the activation, so a refused attempt leaves the saved switch as it was.
            // Its save also writes out the mode set above.
            relay.setEnabled(true, takeover);
            res.Respond(jsonOut(relay.StatusJSON()));
        } else if (req.path == "/relay/disable" && req.method == "POST") {
            // The switch goes off before the teardown: a later poll tick that still read Enabled
            // as true would activate again.
            relay.setEnabled(false, false);
            relay.deactivate();
            res.Respond(jsonOut(relay.StatusJSON()));
        } else {
            // Reached by a known path with the wrong method, so allowed is not null: GET on
            // /relay/enable is told POST.
            auto r = net::PlainError(405, "Method Not Allowed");
            r.headers.Set("Allow", allowed);
            res.Respond(std::move(r));
        }
    };
}

}  // namespace wardlet::relay
