#pragma once

#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

#include "base/result.hpp"

namespace wardlet::dns {

// One resolver address in canonical form (upstream_address.hpp), parsed once
// where it enters the engine so an ask dials it without reading the text again.
struct Upstream {
    enum class Kind { Plain, DoH };

    std::string address;  // the canonical text: labels, counters, the API
    Kind kind = Kind::Plain;
    boost::asio::ip::udp::endpoint endpoint;  // Plain: where UDP and TCP asks go

    // "IP:port", "[IPv6]:port" or a DNS-over-HTTPS URL.
    static Result<Upstream> Parse(std::string_view address);
};

}  // namespace wardlet::dns
