#pragma once

// The HTTPS requests of the ACME client, through libcurl.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wardlet::acme {

struct Reply {
    long status = 0;
    std::string body;
    std::string location;  // Location
    std::string nonce;     // Replay-Nonce
};

class Transport {
  public:
    // `caFile` non-empty: the only CAs trusted for the directory's server.
    explicit Transport(std::string caFile) : caFile_(std::move(caFile)) {}

    Result<Reply> Get(const std::string& url) const;
    Result<Reply> Head(const std::string& url) const;
    // A JWS body, Content-Type "application/jose+json".
    Result<Reply> Post(const std::string& url, std::string_view jws) const;

  private:
    Result<Reply> perform(const std::string& method, const std::string& url,
                          std::string_view body) const;

    std::string caFile_;
};

}  // namespace wardlet::acme
