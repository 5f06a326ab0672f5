/*
 * Carries out one HTTPS request per call through libcurl and gathers status, body and two headers
 * into a Reply. Get, Head and Post all end in perform, which makes a new curl handle each time, so
 * calls share nothing but the CA path. While curl runs, it hands the received data to onBody and
 * onHeader, which write into the Reply on perform's stack.
 */
#include "acme/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/strings.hpp"

namespace wardlet::acme {
namespace {

constexpr long kTimeoutMs = 30'000;

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<Reply*>(user)->body.append(data, size * n);
    // Returning any other count would make curl abort the transfer.
    return size * n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto& r = *static_cast<Reply*>(user);
    std::string_view line(data, size * n);
    const auto colon = line.find(':');
    // The status line and the blank line that ends the headers reach this callback too, and are
    // skipped here.
    if (colon == std::string_view::npos) return size * n;
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    const std::string name = base::toLower(base::trim(line.substr(0, colon)));
    const std::string value(base::trim(line.substr(colon + 1)));
    if (name == "location") r.location = value;
    if (name == "replay-nonce") r.nonce = value;
    return size * n;
}

}  // namespace

Result<Reply> Transport::Get(const std::string& url) const { return perform("GET", url, {}); }
Result<Reply> Transport::Head(const std::string& url) const { return perform("HEAD", url, {}); }
Result<Reply> Transport::Post(const std::string& url, std::string_view jws) const {
    return perform("POST", url, jws);
}

Result<Reply> Transport::perform(const std::string& method, const std::string& url,
                                 std::string_view body) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("acme: curl init failed");
    CURL* e = curl.get();
    Reply reply;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for time-outs, which would be unsuitable in a process with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    if (!caFile_.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile_.c_str());
    // curl keeps only a pointer to the list, so it is declared here to outlive curl_easy_perform.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                        curl_slist_free_all);
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/jose+json"));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
        // curl does not copy the body, and a string_view need not end in a zero byte, hence the
        // explicit size.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // Only transport failures end here; an HTTP 404 counts as success for curl and returns as a
    // Reply with status 404.
    if (CURLcode rc = curl_easy_perform(e); rc != CURLE_OK)
        return fail(std::string("acme: ") + method + " " + url + ": " +
                    (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace wardlet::acme
