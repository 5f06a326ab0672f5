/*
 * Sends DNS messages as HTTP POSTs through libcurl, with one thread driving the transfers. The
 * callback Post builds a Request on the caller's thread, queues it under mu_ and wakes loop(),
 * which owns it from then on and reports through done. The coroutine Post wraps that and brings
 * the result back to the awaiting executor. mu_ guards only queued_ and stopping_; while the
 * thread runs, other threads do no more with multi_ than wake it.
 */
#include "dns/doh_client.hpp"

#include <curl/curl.h>

#include <unordered_map>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace wardlet::dns {
namespace asio = boost::asio;

// Holds what curl points into during a transfer, as curl copies neither the POST body nor the two
// lists. It lives on the heap so those addresses hold while its unique_ptr moves from the queue to
// loop(). The easy handle must leave multi_ before this is destroyed.
struct DoHClient::Request {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* resolve = nullptr;
    std::string url;
    wire::Bytes body;
    Response response;
    Done done;
    char error[CURL_ERROR_SIZE] = {};

    ~Request() {
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (headers != nullptr) curl_slist_free_all(headers);
        if (resolve != nullptr) curl_slist_free_all(resolve);
    }
};

namespace {

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto& r = *static_cast<DoHClient::Response*>(user);
    std::size_t len = size * n;
    // The bound is exclusive: with 65,000 bytes held, a chunk of 535 is kept, while one of 536
    // reaches 65,536 and is refused. tooLarge lets loop() tell this stop from other write errors.
    if (r.body.size() + len >= DoHClient::kMaxBody) {
        r.tooLarge = true;
        return 0;  // stops the transfer
    }
    r.body.insert(r.body.end(), data, data + len);
    return len;
}

}  // namespace

DoHClient::DoHClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 256L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 64L);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    thread_ = std::thread([this] { loop(); });
}

DoHClient::~DoHClient() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    // Ends the current poll early. The join must come before the cleanup, since loop() still
    // removes handles from multi_ on its way out.
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

void DoHClient::Post(const std::string& url, wire::Bytes body, std::string pin, Done done) {
    auto r = std::make_unique<Request>();
    r->url = url;
    r->body = std::move(body);
    r->done = std::move(done);
    CURL* e = r->easy = curl_easy_init();
    if (e == nullptr) {
        r->done(fail("doh upstream " + url + ": cannot make a request"));
        return;
    }
    r->headers = curl_slist_append(r->headers, "Content-Type: application/dns-message");
    r->headers = curl_slist_append(r->headers, "Accept: application/dns-message");
    curl_easy_setopt(e, CURLOPT_URL, r->url.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(r->body.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
    if (!pin.empty()) {
        r->resolve = curl_slist_append(nullptr, pin.c_str());
        curl_easy_setopt(e, CURLOPT_RESOLVE, r->resolve);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r->response);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->error);
    curl_easy_setopt(e, CURLOPT_PRIVATE, r.get());
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // no proxy, even when the environment names one
    curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    {
        std::lock_guard lock(mu_);
        // Tested under the lock that loop() holds to read both fields, so a request is either
        // picked up there or refused here. A refusal runs done on the calling thread, once the
        // lock is released.
        if (!stopping_) {
            queued_.push_back(std::move(r));
            r = nullptr;
        }
    }
    if (r != nullptr) {
        r->done(fail("doh upstream " + url + ": client stopped"));
        return;
    }
    // A wakeup sent while loop() is not polling makes its next poll return at once, so the request
    // does not wait out the 1000 ms.
    curl_multi_wakeup(multi_);
}

void DoHClient::loop() {
    std::unordered_map<CURL*, std::unique_ptr<Request>> running;
    for (;;) {
        std::deque<std::unique_ptr<Request>> fresh;
        bool stop;
        {
            std::lock_guard lock(mu_);
            fresh.swap(queued_);
            stop = stopping_;
        }
        for (auto& r : fresh) {
            CURL* e = r->easy;
            curl_multi_add_handle(multi_, e);
            running.emplace(e, std::move(r));
        }
        // Comes after fresh has joined running, so requests queued just before the stop also get
        // their done call below.
        if (stop) break;
        int active = 0;
        curl_multi_perform(multi_, &active);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
            if (m->msg != CURLMSG_DONE) continue;
            CURL* e = m->easy_handle;
            auto node = running.extract(e);
            curl_multi_remove_handle(multi_, e);
            Request& r = *node.mapped();
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.response.status);
            if (m->data.result == CURLE_OK || (m->data.result == CURLE_WRITE_ERROR && r.response.tooLarge))
                r.done(std::move(r.response));
            else
                r.done(fail(fmt::format("doh upstream {}: {}", r.url,
                                        r.error[0] != '\0' ? r.error : curl_easy_strerror(m->data.result))));
        }
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [e, r] : running) {
        curl_multi_remove_handle(multi_, e);
        r->done(fail("doh upstream " + r->url + ": client stopped"));
    }
}

asio::awaitable<Result<DoHClient::Response>> DoHClient::Post(const std::string& url, wire::Bytes body,
                                                             std::string pin) {
    auto ex = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Response>)>(
        [this, ex, &url, &body, &pin](auto handler) {
            // Keeps the caller's event loop from running out of work while curl's thread has the
            // request.
            auto work = asio::make_work_guard(ex);
            // std::function needs a copyable callable and the awaitable's handler is move-only,
            // hence the shared pointer.
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            Post(url, std::move(body), std::move(pin), [h, work](Result<Response> r) mutable {
                auto target = asio::get_associated_executor(*h, work.get_executor());
                // Posted, not called directly: done runs on curl's thread, or inside Post when
                // that fails early, and the coroutine must resume on its own executor.
                asio::post(target, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
                work.reset();
            });
        },
        asio::use_awaitable);
}

DoHClient& getDoHClient() {
    // Destroyed at normal process exit, which joins the thread and fails requests still running.
    static DoHClient client;
    return client;
}

}  // namespace wardlet::dns
