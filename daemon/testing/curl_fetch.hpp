#pragma once

#include <map>
#include <string>
#include <vector>

namespace wardlet::testing {

struct FetchRequest {
    std::string url;
    std::string method = "GET";
    std::string body;                  // sent when not empty, or with POST
    std::vector<std::string> headers;  // "Name: value"
    bool http2 = false;                // HTTP/2 over TLS (ALPN "h2"), else HTTP/1.1
    std::string caFile;                // the only CA trusted
    bool stallBody = false;            // announce body.size() bytes, then never send them
};

struct FetchResult {
    std::string error;  // empty on success
    long status = 0;
    long httpVersion = 0;  // 11 or 20
    std::map<std::string, std::string>
        headers;  // names in lower case; a repeated name keeps its last value
    std::string body;
};

// One request through libcurl, with a 10 s limit so a hung server fails the
// test instead of hanging it.
FetchResult Fetch(const FetchRequest& req);

// The requests at once over one HTTP/2 connection (multiplexed streams).
std::vector<FetchResult> FetchMultiplexed(const std::vector<FetchRequest>& reqs);

}  // namespace wardlet::testing
