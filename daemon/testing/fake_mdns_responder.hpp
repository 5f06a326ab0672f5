#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "testing/fake_upstream.hpp"

namespace wardlet::testing {

// One record of a scripted multicast DNS response. Owner names are written as
// given, so their letter case reaches the asker unchanged.
struct MdnsRecord {
    std::string owner;
    std::uint16_t type = 1;
    std::string address;                   // A and AAAA: the address in text form
    std::string target;                    // CNAME: the name it points to
    std::vector<std::uint16_t> nsecTypes;  // NSEC: the types its bit map lists
};

// One datagram sent back to an asker.
struct MdnsResponse {
    std::vector<MdnsRecord> answers;
    std::vector<MdnsRecord> additional;
    bool qr = true;             // false: the datagram is a query, not a response
    std::uint16_t idDelta = 0;  // non-zero: the asked ID plus this
    std::chrono::milliseconds delay{0};
};

// The bytes of a response to ask: the question echoed, then the records.
Bytes makeMdnsResponse(const Ask& ask, const MdnsResponse& response);

// A responder answering one-shot (legacy unicast) multicast DNS queries sent
// straight to its UDP port on a loopback address, as its script says. Runs its
// own thread, where the script runs; stops and joins when destroyed.
class FakeMdnsResponder {
public:
    using Script = std::function<std::vector<MdnsResponse>(const Ask&)>;

    explicit FakeMdnsResponder(const std::string& ip = "127.0.0.1");

    // Where queries go.
    boost::asio::ip::udp::endpoint Endpoint() const;
    // Replaces the script; the default sends nothing.
    void SetScript(Script script);
    // Every query so far, in arrival order.
    std::vector<Ask> Asks() const { return server_.Asks(); }

private:
    std::string ip_;
    FakeUpstream server_;
};

}  // namespace wardlet::testing
