/*
 * Carries out HTTP GET requests over libcurl and streams each answer to the caller's sink. Get
 * checks the URL with splitURL, settles the time limit, sets up a fresh easy handle and then
 * blocks in curl_easy_perform. While that runs, libcurl calls onHeader, onBody and onProgress,
 * which share one Transfer on Get's stack: headers gather there, body pieces go on to the sink,
 * and a stop request ends the transfer. normaliseHttpURL applies the same splitURL check before
 * libcurl's URL parser rewrites the text.
 */
#include "net/http_client.hpp"
#include "net/curl_setup.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/ip.hpp"
#include "base/strings.hpp"

namespace wardlet::net {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
    // The size test must come first: this form of std::equal reads as many characters from b as a
    // holds.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Scheme and host of an http(s) URL, checked without the parser's leniency
// (which reads "http:///x" as host "x").
struct URLParts {
    // In lower case, whatever the URL had.
    std::string scheme;
    // Without user info, port or the brackets of an IPv6 address; letter case is kept.
    std::string host;
    int port = 0;
};

std::optional<URLParts> splitURL(std::string_view text) {
    std::size_t sep = text.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    URLParts out;
    out.scheme = base::toLower(text.substr(0, sep));
    if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
    std::string_view auth = text.substr(sep + 3);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (std::size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
    std::string_view host = auth, port;
    // An IPv6 literal has colons of its own, so the port is looked for only after the closing
    // bracket: "[::1]:8080" gives host "::1" and port "8080".
    if (auth.starts_with('[')) {
        std::size_t close = auth.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = auth.substr(1, close - 1);
        if (close + 1 < auth.size() && auth[close + 1] == ':') port = auth.substr(close + 2);
    } else if (std::size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
        host = auth.substr(0, colon);
        port = auth.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    out.host = std::string(host);
    // The scheme's default stands when no port is given, also after a bare colon as in
    // "dl.example:".
    out.port = out.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        int p = 0;
        for (char c : port) {
            if (c < '0' || c > '9' || p > 65535) return std::nullopt;
            p = p * 10 + (c - '0');
        }
        out.port = p;
    }
    return out;
}

// State of one Get call, handed to the libcurl callbacks as their user pointer; it must outlive
// curl_easy_perform.
struct Transfer {
    const BodySink* sink = nullptr;
    HttpHead head;
    bool stoppedBySink = false;
    std::stop_token stop;
};

// Called by libcurl once per header line, status lines included. The blank line that ends a header
// block has no colon and is skipped.
size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    line = base::trim(line);
    if (line.starts_with("HTTP/")) {
        // A new answer (after a redirect or an interim status): start over.
        t->head.headers.clear();
        std::size_t sp = line.find(' ');
        // Takes the three characters after the first space, so "HTTP/1.1 200 OK" gives 200. The
        // sink can thus read the status while the body is still arriving.
        t->head.status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
        t->head.headers.emplace_back(std::string(base::trim(line.substr(0, colon))),
                                     std::string(base::trim(line.substr(colon + 1))));
    }
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!(*t->sink)(t->head, std::string_view(data, size * n))) {
        t->stoppedBySink = true;
        // A count short of what was delivered makes libcurl fail the transfer; stoppedBySink lets
        // Get tell this from a real write error.
        return 0;
    }
    return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Non-zero makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK, which Get reports as a
    // cancelled context.
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::string HttpHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalFold(k, name)) return v;
    }
    return {};
}

std::optional<std::string> normaliseHttpURL(std::string_view text) {
    if (!splitURL(text)) return std::nullopt;
    // Needed here too, as this function can run before any client has been constructed.
    curlGlobalInit();
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
    // Copied first, because the text belongs to libcurl and has to be released with curl_free.
    std::string s(out);
    curl_free(out);
    return s;
}

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(std::move(options)) { curlGlobalInit(); }

Result<HttpHead> CurlHttpClient::Get(const HttpGet& request, const BodySink& body) {
    auto quoted = base::quote(request.url);
    auto parts = splitURL(request.url);
    if (!parts) return fail(fmt::format("Get {}: unsupported URL", quoted));

    auto now = base::Context::Clock::now();
    long long timeoutMs = options_.timeout.count();
    if (request.ctx.deadline != base::Context::Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.ctx.deadline - now);
        // Time left is cut to whole milliseconds, so less than 1 ms counts as expired. It must not
        // reach libcurl as 0, which would mean no limit.
        if (left.count() <= 0) return fail(fmt::format("Get {}: context deadline exceeded", quoted));
        // The shorter limit wins: an option of 30000 with 5000 left gives 5000, and so does an
        // option of 0.
        if (timeoutMs == 0 || left.count() < timeoutMs) timeoutMs = left.count();
    }
    if (request.ctx.stop.stop_requested()) return fail(fmt::format("Get {}: context canceled", quoted));

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail(fmt::format("Get {}: cannot start transfer", quoted));
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.sink = &body;
    t.stop = request.ctx.stop;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts; signals are process-wide and unsuited to
    // transfers on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // gzip and friends, decoded
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // The progress callback is off by default; without this, onProgress would not be called and a
    // stop request would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    setConnectTimeout(h, options_.connectTimeout);

    setProxyFromEnvironment(h, parts->scheme, parts->host);

    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    for (const auto& [k, v] : request.headers) {
        // Append returns the head of the list, so ownership is released to it and taken back.
        // libcurl doesn't copy the list, which therefore has to live until the transfer ends.
        headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_slist, void (*)(curl_slist*)> pinned(nullptr, curl_slist_free_all);
    // An address literal needs no lookup, so the resolver is asked only for names.
    if (options_.resolve && !base::parseIP(parts->host)) {
        auto resolved = options_.resolve(parts->host, parts->port);
        if (!resolved) return fail(fmt::format("Get {}: {}", quoted, resolved.error().message()));
        const auto& addrs = *resolved;
        if (!addrs.empty()) {
            pinned.reset(curl_slist_append(nullptr, resolveEntry(parts->host, parts->port, addrs).c_str()));
            curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.get());
        }
    }

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // Checked before the code itself, since a stop by the sink would otherwise show up as a
        // generic write error.
        if (t.stoppedBySink) return fail(fmt::format("Get {}: body stopped", quoted));
        if (rc == CURLE_ABORTED_BY_CALLBACK) return fail(fmt::format("Get {}: context canceled", quoted));
        return fail(fmt::format("Get {}: {}", quoted, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
    // Must be a long: curl_easy_getinfo writes through the pointer as one.
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    t.head.status = static_cast<int>(code);
    return t.head;
}

}  // namespace wardlet::net
