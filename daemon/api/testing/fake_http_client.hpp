#pragma once

// An outgoing HTTP client that answers every GET through a function instead
// of the network, handing the body to the sink in pieces as a transfer would;
// a sink that stops the transfer makes the exchange an error, as with curl.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.hpp"

namespace wardlet::api::testing {

struct FakeReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

class FakeHttpClient final : public net::HttpClient {
public:
    using Answer = std::function<FakeReply(const net::HttpGet&)>;
    static constexpr std::size_t kPiece = 64 * 1024;

    explicit FakeHttpClient(Answer answer) : answer_(std::move(answer)) {}

    Result<net::HttpHead> Get(const net::HttpGet& request, const net::BodySink& sink) override {
        {
            std::lock_guard lock(mu_);
            requests_.push_back(request);
        }
        FakeReply r = answer_(request);
        net::HttpHead head{.status = r.status, .headers = r.headers};
        for (std::size_t at = 0; at < r.body.size(); at += kPiece) {
            if (!sink(head, std::string_view(r.body).substr(at, kPiece))) return fail("transfer stopped by the sink");
        }
        return head;
    }

    std::vector<net::HttpGet> Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    Answer answer_;
    mutable std::mutex mu_;
    std::vector<net::HttpGet> requests_;
};

}  // namespace wardlet::api::testing
