/*
 * Sends one blocking POST through libcurl and gathers the answer in memory. Post settles the URL,
 * time limit and cancellation before it creates a handle, then sets the options, headers and
 * pinned addresses and runs the transfer. Meanwhile onBody and onProgress work on a Transfer that
 * lives on Post's stack. Each call has its own handle and only reads options_, so concurrent calls
 * meet only in the resolve callback, which must allow that.
 */
#include "ai/http_post.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "base/ip.hpp"
#include "base/strings.hpp"
#include "net/curl_setup.hpp"

namespace wardlet::ai {
namespace {

struct Transfer {
    std::string body;
    std::size_t maxBody = 0;
    bool full = false;  // the cap was reached: the transfer was stopped on purpose
    std::stop_token stop;
};

// Returning fewer bytes than were offered makes curl stop with a write error, and full tells Post
// that this was intended. With a cap of 10 and 8 bytes stored, a chunk of 5 adds 2 and ends the
// transfer. The body never grows past maxBody, so the subtraction cannot wrap.
size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view chunk(data, size * n);
    std::size_t room = t->maxBody - t->body.size();
    if (chunk.size() >= room) {
        t->body.append(chunk.substr(0, room));
        t->full = true;
        return 0;
    }
    t->body.append(chunk);
    return chunk.size();
}

// A non-zero result makes curl abort with CURLE_ABORTED_BY_CALLBACK, which Post reports as
// "context canceled".
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

using SList = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

}  // namespace

// The URL parser wants the scheme in lower case; curl takes any case.
std::optional<base::HTTPURL> parseURL(std::string_view url) {
    std::string text(url);
    // Only the part before "://" is changed; the case of a path can matter.
    if (std::size_t sep = text.find("://"); sep != std::string::npos) {
        text.replace(0, sep, base::toLower(text.substr(0, sep)));
    }
    return base::parseHTTPURL(text);
}

std::string redactURL(std::string_view url) {
    auto u = parseURL(url);
    if (!u) return std::string(url);
    u->userinfo.clear();
    // Cuts at the first '?' or '#', so "/v1/a?b=c#d" becomes "/v1/a"; with neither, the whole of
    // rest is kept.
    u->rest = u->rest.substr(0, u->rest.find_first_of("?#"));
    return u->Serialise();
}

CurlPostClient::CurlPostClient(Options options) : options_(std::move(options)) { net::curlGlobalInit(); }

Result<PostReply> CurlPostClient::Post(const PostRequest& request) {
    const std::string shown = base::quote(redactURL(request.url));
    auto failWith = [&](std::string_view cause) { return fail(fmt::format("Post {}: {}", shown, cause)); };
    auto parts = parseURL(request.url);
    if (!parts) return failWith("unsupported URL");

    // The smaller of the two limits wins: an option of 30000 ms with 12000 ms left to the deadline
    // gives 12000. Zero means no limit from the options.
    long long timeoutMs = options_.timeout.count();
    if (request.ctx.deadline != Context::Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.ctx.deadline -
                                                                          Context::Clock::now());
        // Less than a millisecond left rounds down to 0, which curl would take as no limit at all,
        // so it has to fail here.
        if (left.count() <= 0) return failWith("context deadline exceeded");
        if (timeoutMs == 0 || left.count() < timeoutMs) timeoutMs = left.count();
    }
    if (request.ctx.stop.stop_requested()) return failWith("context canceled");

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return failWith("cannot start transfer");
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer t;
    t.maxBody = request.maxBody;
    t.stop = request.ctx.stop;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps curl from using signals for timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl does not copy the body, so the request must outlive the transfer. The explicit size
    // lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // The progress callback runs only with this set to 0; without it a stop request would go
    // unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (timeoutMs > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
    net::setConnectTimeout(h, options_.connectTimeout);

    net::setProxyFromEnvironment(h, parts->scheme, parts->host);

    // "Expect: 100-continue" would stall larger prompts on servers that never answer it.
    SList headers(curl_slist_append(nullptr, "Expect:"), curl_slist_free_all);
    for (const auto& [k, v] : request.headers) {
        // A line break would end the field and start another (the value may be a user's key: never shown).
        if ((k + v).find_first_of("\r\n") != std::string::npos) {
            return failWith(fmt::format("invalid header field {}", base::quote(k)));
        }
        headers.reset(curl_slist_append(headers.release(), (k + ": " + v).c_str()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    // curl only borrows this list and the headers, so both must live until curl_easy_perform has
    // returned.
    SList pinned(nullptr, curl_slist_free_all);
    // A literal address needs no lookup, so resolve is not asked.
    if (options_.resolve && !base::parseIP(parts->host)) {
        // Pinned entries are per host and port, so a missing port is filled in from the scheme:
        // 443 for https, 80 for http.
        int port = parts->port.empty() ? (parts->scheme == "https" ? 443 : 80) : std::atoi(parts->port.c_str());
        auto addrs = options_.resolve(parts->host, port);
        if (!addrs) return failWith(addrs.error().message());
        if (!addrs->empty()) {
            pinned.reset(curl_slist_append(nullptr, net::resolveEntry(parts->host, port, *addrs).c_str()));
            curl_easy_setopt(h, CURLOPT_RESOLVE, pinned.get());
        }
    }

    CURLcode rc = curl_easy_perform(h);
    // A transfer stopped at the cap comes back from curl as a failure but counts as a reply, with
    // the body cut.
    if (rc != CURLE_OK && !t.full) {
        if (rc == CURLE_ABORTED_BY_CALLBACK) return failWith("context canceled");
        // curl may leave the buffer empty; the general text for the code then stands in.
        return failWith(errbuf[0] ? errbuf : curl_easy_strerror(rc));
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return PostReply{static_cast<int>(code), std::move(t.body)};
}

}  // namespace wardlet::ai
