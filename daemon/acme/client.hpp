#pragma once

// An ACME client (RFC 8555) that obtains a certificate for one host name
// through the TLS-ALPN-01 challenge (RFC 8737), answered by the caller's own
// TLS listener. Blocking; one Obtain at a time per Client.

#include <functional>
#include <string>
#include <string_view>

#include "acme/account_key.hpp"
#include "acme/transport.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::acme {

struct Issued {
    std::string chainPem;  // leaf first
    std::string keyPem;
};

struct ClientConfig {
    std::string directoryURL;
    std::string caFile;  // extra trust for the directory's server; empty: the system's
    const AccountKey& key;
    // Present the challenge for `host` with this key authorization until
    // Withdraw; both may be called from the Obtain thread only.
    std::function<Status(const std::string& host, const std::string& keyAuthorization)> Present;
    std::function<void(const std::string& host)> Withdraw;
};

class Client {
  public:
    explicit Client(ClientConfig config);

    // Registers the account (accepting the terms of service) when needed,
    // orders, answers the challenge, finalizes and downloads.
    Result<Issued> Obtain(const std::string& host);

  private:
    struct Directory {
        std::string newNonce, newAccount, newOrder;
    };
    Status loadDirectory();
    Result<Reply> post(const std::string& url, std::string_view payload);
    Result<Reply> postOnce(const std::string& url, std::string_view payload);
    Result<std::string> account();
    Status authorize(const std::string& authzURL, const std::string& host);
    Result<base::Json> pollUntil(const std::string& url, std::string_view want,
                                 std::string_view what);

    ClientConfig config_;
    Transport transport_;
    Directory dir_;
    std::string nonce_;
    std::string kid_;  // the account URL once registered
};

}  // namespace wardlet::acme
