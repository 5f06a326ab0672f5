/*
 * Takes one host from the ACME directory to a downloaded certificate chain. Obtain runs the steps
 * in a fixed order: the directory supplies the URLs, the account supplies the kid that signs later
 * requests, and then come the order, its authorizations, finalization and download. Signed
 * requests pass through post and postOnce, which share one stored nonce: a reply leaves the nonce
 * that the next request uses up. The directory and account URL stay in the client, so a later
 * Obtain on it skips those two steps.
 */
#include "acme/client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/base64url.hpp"

namespace wardlet::acme {
namespace {

// Bounds one wait: 120 polls with a 500 ms sleep after each come to 60 s, plus the time the
// requests themselves take.
constexpr int kPolls = 120;
constexpr std::chrono::milliseconds kPollEvery{500};

// The problem document (RFC 7807) of a refused request, in one line.
Error problem(std::string_view what, const Reply& r) {
    auto doc = base::parseJson(r.body);
    if (doc && doc->is_object()) {
        return Error(fmt::format("acme: {}: {} {} ({})", what, r.status,
                                 doc->value("detail", std::string()),
                                 doc->value("type", std::string())));
    }
    // A body that is not a JSON object, such as a proxy's HTML error page, still yields the step
    // and the status.
    return Error(fmt::format("acme: {}: status {}", what, r.status));
}

Result<base::Json> jsonOf(std::string_view what, const Reply& r) {
    auto doc = base::parseJson(r.body);
    if (!doc || !doc->is_object()) return fail(fmt::format("acme: {}: not a JSON object", what));
    return std::move(*doc);
}

// A missing member and one that is not a string both read as empty, so callers need only test for
// empty.
std::string text(const base::Json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Why an order or authorization became invalid: its own error, else that of
// a challenge.
std::string problemOf(const base::Json& doc) {
    // An error {"detail":"no route","type":"t"} becomes "no route (t)"; one that is not an object
    // gives an empty reason.
    auto detail = [](const base::Json& e) {
        return e.is_object()
                   ? e.value("detail", std::string()) + " (" + e.value("type", std::string()) + ")"
                   : std::string();
    };
    if (auto it = doc.find("error"); it != doc.end()) return detail(*it);
    if (auto it = doc.find("challenges"); it != doc.end() && it->is_array())
        for (const auto& c : *it)
            if (auto e = c.find("error"); c.is_object() && e != c.end()) return detail(*e);
    return "no reason given";
}

}  // namespace

// transport_ reads caFile from config_, not from the moved-from parameter, so config_ has to stay
// declared before transport_.
Client::Client(ClientConfig config) : config_(std::move(config)), transport_(config_.caFile) {}

Status Client::loadDirectory() {
    // A non-empty newNonce marks the directory as loaded.
    if (!dir_.newNonce.empty()) return {};
    auto r = transport_.Get(config_.directoryURL);
    if (!r) return fail(r.error());
    if (r->status != 200) return fail(problem("directory", *r));
    auto doc = jsonOf("directory", *r);
    if (!doc) return fail(doc.error());
    dir_ = Directory{text(*doc, "newNonce"), text(*doc, "newAccount"), text(*doc, "newOrder")};
    if (dir_.newNonce.empty() || dir_.newAccount.empty() || dir_.newOrder.empty()) {
        // Without this reset, a directory holding newNonce but lacking another URL would pass for
        // loaded at the next call.
        dir_ = {};
        return fail("acme: directory: missing newNonce, newAccount or newOrder");
    }
    return {};
}

// Signs with the account's kid once there is one.
Result<Reply> Client::postOnce(const std::string& url, std::string_view payload) {
    if (nonce_.empty()) {
        auto n = transport_.Head(dir_.newNonce);
        if (!n) return fail(n.error());
        if (n->nonce.empty()) return fail("acme: newNonce: no Replay-Nonce");
        nonce_ = n->nonce;
    }
    auto jws = config_.key.Sign(payload, nonce_, url, kid_);
    // A nonce is good for one request, so it is dropped before anything below can fail; after a
    // failed POST the next call fetches a new one with HEAD.
    nonce_.clear();
    if (!jws) return fail(jws.error());
    auto r = transport_.Post(url, *jws);
    // Refusals carry a nonce too, which is what lets post retry without a HEAD. If the reply has
    // none, nonce_ stays empty and the next request asks for one.
    if (r) nonce_ = r->nonce;
    return r;
}

// A nonce the server refused is replaced once with the one it sent along.
Result<Reply> Client::post(const std::string& url, std::string_view payload) {
    auto r = postOnce(url, payload);
    // The payload must go through postOnce again because the nonce is part of what is signed. A
    // second badNonce goes back to the caller like any other refusal.
    if (r && r->status == 400 && r->body.find("badNonce") != std::string::npos) return postOnce(url, payload);
    return r;
}

Result<std::string> Client::account() {
    if (!kid_.empty()) return kid_;
    auto r = post(dir_.newAccount, R"({"termsOfServiceAgreed":true})");
    if (!r) return fail(r.error());
    // 201 answers a new registration and 200 one that already exists for this key, so a new Client
    // with the same key finds its account again.
    if (r->status != 200 && r->status != 201) return fail(problem("new account", *r));
    if (r->location.empty()) return fail("acme: new account: no Location");
    kid_ = r->location;
    return kid_;
}

Result<base::Json> Client::pollUntil(const std::string& url, std::string_view want,
                                     std::string_view what) {
    for (int i = 0; i < kPolls; ++i) {
        // An empty payload is ACME's signed form of GET (POST-as-GET).
        auto r = post(url, "");
        if (!r) return fail(r.error());
        if (r->status != 200) return fail(problem(what, *r));
        auto doc = jsonOf(what, *r);
        if (!doc) return fail(doc.error());
        const std::string status = text(*doc, "status");
        if (status == want) return doc;
        // Only "invalid" ends the wait early; other states, such as "pending" or "processing",
        // lead to another poll.
        if (status == "invalid")
            return fail(fmt::format("acme: {} invalid: {}", what, problemOf(*doc)));
        std::this_thread::sleep_for(kPollEvery);
    }
    return fail(fmt::format("acme: {} still not {}", what, want));
}

Status Client::authorize(const std::string& authzURL, const std::string& host) {
    auto r = post(authzURL, "");
    if (!r) return fail(r.error());
    if (r->status != 200) return fail(problem("authorization", *r));
    auto authz = jsonOf("authorization", *r);
    if (!authz) return fail(authz.error());
    // The server may reuse an earlier authorization that is already valid, in which case there is
    // nothing to present.
    if (text(*authz, "status") == "valid") return {};
    // Points into authz, so authz must stay alive and unchanged until token and url have been
    // copied out.
    const base::Json* challenge = nullptr;
    if (auto it = authz->find("challenges"); it != authz->end() && it->is_array())
        for (const auto& c : *it)
            if (c.is_object() && text(c, "type") == "tls-alpn-01") challenge = &c;
    if (!challenge) return fail("acme: authorization offers no tls-alpn-01 challenge");
    const std::string token = text(*challenge, "token");
    const std::string url = text(*challenge, "url");
    if (token.empty() || url.empty())
        return fail("acme: tls-alpn-01 challenge without token or url");
    // The challenge must be in place before the POST to its url, since the server may connect as
    // soon as that request arrives.
    if (auto st = config_.Present(host, token + "." + config_.key.Thumbprint()); !st) return st;
    // Withdraws the challenge on each return below, failures included. It is created after Present
    // has succeeded, so a failed Present is not followed by Withdraw.
    struct Withdraw {
        const ClientConfig& c;
        const std::string& host;
        ~Withdraw() { c.Withdraw(host); }
    } withdraw{config_, host};
    // The "{}" payload asks the server to start validating; an empty payload would merely read the
    // challenge.
    auto accepted = post(url, "{}");
    if (!accepted) return fail(accepted.error());
    if (accepted->status != 200) return fail(problem("challenge", *accepted));
    // Polling happens inside the guard's scope, so the challenge stays presented until the server
    // has reached its verdict or the wait ends.
    auto done = pollUntil(authzURL, "valid", "authorization");
    if (!done) return fail(done.error());
    return {};
}

Result<Issued> Client::Obtain(const std::string& host) {
    if (auto st = loadDirectory(); !st) return fail(st.error());
    if (auto kid = account(); !kid) return fail(kid.error());

    base::Json ident = {{"type", "dns"}, {"value", host}};
    auto r = post(dir_.newOrder,
                  base::dumpJson(base::Json{{"identifiers", base::Json::array({ident})}}));
    if (!r) return fail(r.error());
    if (r->status != 201) return fail(problem("new order", *r));
    // The order's own URL comes in the Location header, and the poll after finalization needs it.
    const std::string orderURL = r->location;
    auto order = jsonOf("new order", *r);
    if (!order) return fail(order.error());
    if (auto it = order->find("authorizations"); it != order->end() && it->is_array()) {
        for (const auto& a : *it) {
            if (!a.is_string()) continue;
            // Authorizations are handled one after the other, and all must succeed before the
            // order can be finalized.
            if (auto st = authorize(a.get<std::string>(), host); !st) return fail(st.error());
        }
    }

    auto csr = MakeCertificateRequest(host);
    if (!csr) return fail(csr.error());
    auto fin = post(text(*order, "finalize"),
                    base::dumpJson(base::Json{{"csr", base::encodeBase64URL(csr->csrDer)}}));
    if (!fin) return fail(fin.error());
    if (fin->status != 200) return fail(problem("finalize", *fin));
    // Finalization may still be in progress when its 200 arrives, and the certificate URL is read
    // from the order once it is valid.
    auto valid = pollUntil(orderURL, "valid", "order");
    if (!valid) return fail(valid.error());
    const std::string certURL = text(*valid, "certificate");
    if (certURL.empty()) return fail("acme: valid order without certificate");
    auto cert = post(certURL, "");
    if (!cert) return fail(cert.error());
    if (cert->status != 200) return fail(problem("certificate", *cert));
    return Issued{std::move(cert->body), std::move(csr->keyPem)};
}

}  // namespace wardlet::acme
