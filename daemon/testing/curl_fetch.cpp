/*
 * Performs HTTP requests for tests with libcurl and reports transfer failures in the result. A
 * request becomes a configured easy handle, callbacks fill its result while libcurl runs, and a
 * last step adds either the error or the status and protocol version. A single request blocks on
 * the easy interface; a batch shares one multi handle, driven by a loop on the calling thread.
 */
#include "testing/curl_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace wardlet::testing {
namespace {

// libcurl keeps raw pointers to this object, its errbuf and its header list, so it stays at a
// fixed heap address until the transfer is over.
struct Transfer {
    FetchResult result;
    curl_slist* headers = nullptr;
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        curl_slist_free_all(headers);
        if (easy) curl_easy_cleanup(easy);
    }
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->result.body.append(data, size * n);
    // Returning any other count makes libcurl abort the transfer with a write error.
    return size * n;
}

// libcurl passes one header line at a time, including the status line and the closing blank line,
// which are skipped. The split is at the first colon, so "Host: a:81" gives the name host and the
// value a:81.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    std::string line(data, size * n);
    const auto colon = line.find(':');
    if (colon != std::string::npos && !line.starts_with("HTTP/")) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
        static_cast<Transfer*>(user)->result.headers[name] = value;
    }
    return size * n;
}

// Nothing here resumes the paused upload, so the transfer lasts until the server reacts or the 10
// s limit ends it.
std::size_t stalled(char*, std::size_t, std::size_t, void*) { return CURL_READFUNC_PAUSE; }

std::unique_ptr<Transfer> prepare(const FetchRequest& req) {
    auto t = std::make_unique<Transfer>();
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                     req.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_CAINFO, req.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 10'000L);
    // Lets a request wait to learn whether a pending connection can multiplex instead of opening
    // its own.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    // Stalling takes precedence and sends a POST whatever method says: a 5-byte body is announced
    // with length 5 and none of it follows.
    if (req.stallBody) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, stalled);
    } else if (req.method == "HEAD") {
        // Setting HEAD as a custom request instead would leave libcurl waiting for a body that
        // never comes.
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method != "GET" || !req.body.empty()) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        // libcurl does not copy this buffer, so req must outlive the transfer. The explicit size
        // lets the body contain zero bytes.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    for (const auto& h : req.headers) t->headers = curl_slist_append(t->headers, h.c_str());
    // curl adds these on its own for a body; the test's headers say exactly what is sent.
    t->headers = curl_slist_append(t->headers, "Expect:");
    if (std::none_of(req.headers.begin(), req.headers.end(),
                     [](const std::string& h) { return h.starts_with("Content-Type"); }))
        t->headers = curl_slist_append(t->headers, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    return t;
}

void finish(Transfer& t, CURLcode rc) {
    // A failed transfer keeps status 0 but also the headers and body that had already arrived, so
    // callers must look at error first.
    if (rc != CURLE_OK) {
        t.result.error = t.errbuf[0] ? t.errbuf : curl_easy_strerror(rc);
        return;
    }
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.result.status);
    long v = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &v);
    t.result.httpVersion = v == CURL_HTTP_VERSION_2_0 ? 20 : v == CURL_HTTP_VERSION_1_1 ? 11 : 10;
}

}  // namespace

FetchResult Fetch(const FetchRequest& req) {
    auto t = prepare(req);
    finish(*t, curl_easy_perform(t->easy));
    return t->result;
}

std::vector<FetchResult> FetchMultiplexed(const std::vector<FetchRequest>& reqs) {
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    std::vector<std::unique_ptr<Transfer>> ts;
    for (const auto& r : reqs) {
        ts.push_back(prepare(r));
        curl_multi_add_handle(multi, ts.back()->easy);
    }
    int running = 0;
    do {
        curl_multi_perform(multi, &running);
        int msgs = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &msgs)) {
            if (m->msg != CURLMSG_DONE) continue;
            for (auto& t : ts)
                if (t->easy == m->easy_handle) finish(*t, m->data.result);
        }
        if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    } while (running);
    std::vector<FetchResult> out;
    for (auto& t : ts) {
        // Each easy handle leaves the multi handle before either is cleaned up; ts frees the easy
        // ones on return. Walking ts gives the results in request order, not completion order.
        curl_multi_remove_handle(multi, t->easy);
        out.push_back(t->result);
    }
    curl_multi_cleanup(multi);
    return out;
}

}  // namespace wardlet::testing
