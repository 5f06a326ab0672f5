#pragma once

// The request and response every HTTP handler sees, whatever the protocol
// (HTTP/1.1, and HTTP/2 streams map onto the same records).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace wardlet::net {

// Header fields in the order they were given; names compare without regard to
// letter case, as HTTP defines.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    Headers() = default;
    Headers(std::initializer_list<Field> fields) : fields_(fields) {}

    // The first value of the field, empty when it is absent.
    std::string_view Get(std::string_view name) const;
    bool Has(std::string_view name) const;
    // Appends a field; fields of the same name keep their order.
    void Add(std::string name, std::string value);
    // Replaces every field of that name with one.
    void Set(std::string name, std::string value);

    const std::vector<Field>& Fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

struct Request {
    std::string method;   // as sent: "GET", "POST"
    std::string path;     // the target's path, not percent-decoded: "/api/queries"
    std::string query;    // the raw text after "?", empty when there is none
    Headers headers;
    std::string body;     // whole, within the body limit of its route
    boost::asio::ip::address peerAddress;  // IPv4-mapped IPv6 is given as IPv4
    std::uint16_t peerPort = 0;
};

struct Response {
    int status = 200;
    // The server sets the framing headers (Content-Length, Transfer-Encoding,
    // Connection) itself and adds no others: no Date, no Content-Type guessing.
    Headers headers;
    std::string body;
};

// A plain-text error answer: the message and a newline, with Content-Type
// "text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff".
Response PlainError(int status, std::string_view message);

}  // namespace wardlet::net
