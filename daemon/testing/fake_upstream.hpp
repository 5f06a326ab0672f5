#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "testing/dns_bytes.hpp"

namespace wardlet::testing {

// One query as a fake upstream received it.
struct Ask {
    Bytes bytes;
    bool tcp = false;
    boost::asio::ip::udp::endpoint from;  // the asker's address (TCP peers too)
    std::uint16_t id = 0;
    std::string qname;  // as sent, letter case kept, no trailing dot
    std::uint16_t qtype = 0;
    std::uint16_t qclass = 0;
};

// How to answer one ask; the defaults give a NOERROR answer with one A record.
struct ReplySpec {
    int rcode = 0;
    std::vector<std::string> a{"192.0.2.1"};  // A records (dotted IPv4)
    std::vector<std::string> aaaa;            // AAAA records
    // A CNAME chain from the asked name (asked -> cnames[0] -> cnames[1] ...); the
    // address records then belong to its last name.
    std::vector<std::string> cnames;
    std::uint32_t ttl = 300;
    bool truncated = false;        // set TC and send no records
    std::uint16_t idDelta = 0;     // non-zero: answer with ID + idDelta
    bool wrongQuestion = false;    // answer a different name than asked
    std::size_t txtBytes = 0;      // non-zero: one TXT record whose data has exactly this many bytes
};

// One datagram (or TCP message) to send back, after a delay, possibly from a
// second socket of the fake so that its source address differs from the one asked.
struct Send {
    Bytes bytes;
    std::chrono::milliseconds delay{0};
    bool fromOtherSocket = false;  // UDP only
    // UDP over IPv4 only: from 127.0.0.2, on the asked port when that is free there.
    bool fromOtherAddress = false;
};

// The reply bytes for an ask.
Bytes makeReply(const Ask& ask, const ReplySpec& spec = {});

// A one-question query with RD set; an EDNS0 OPT record when payload > 0.
Bytes makeQuery(std::string_view name, std::uint16_t qtype, std::uint16_t id, std::uint16_t payload = 0);

// Parses the header and question of a message; false when it has none.
bool parseAsk(const Bytes& bytes, Ask& out);

// A DNS server for tests on UDP and TCP of one ephemeral port of a loopback
// address, answering each ask as its script says. Runs its own thread; the
// script runs on it. Stops and joins when destroyed.
class FakeUpstream {
public:
    using Script = std::function<std::vector<Send>(const Ask&)>;

    explicit FakeUpstream(const std::string& ip = "127.0.0.1");
    ~FakeUpstream();
    FakeUpstream(const FakeUpstream&) = delete;
    FakeUpstream& operator=(const FakeUpstream&) = delete;

    // "ip:port" (IPv6 in brackets).
    std::string Address() const;
    std::uint16_t Port() const { return port_; }

    // Replaces the script; the default answers every ask with makeReply(ask).
    void SetScript(Script script);
    // Convenience scripts.
    void AnswerWith(ReplySpec spec, std::chrono::milliseconds delay = {});
    void Drop();

    // Every ask so far, in arrival order.
    std::vector<Ask> Asks() const;
    std::size_t AskCount() const;

private:
    struct State;
    void serveUDP();
    void acceptTCP();
    void record(const Ask& ask);
    std::vector<Send> run(const Ask& ask);

    boost::asio::io_context io_;
    boost::asio::ip::udp::socket udp_;
    boost::asio::ip::udp::socket udpOther_;
    boost::asio::ip::udp::socket udpElsewhere_;
    boost::asio::ip::tcp::acceptor tcp_;
    std::uint16_t port_ = 0;
    std::string ip_;

    mutable std::mutex mu_;
    Script script_;
    std::vector<Ask> asks_;

    std::thread thread_;
};

}  // namespace wardlet::testing
