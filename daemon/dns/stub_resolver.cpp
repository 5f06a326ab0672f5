/*
 * A host name becomes a list of address texts through one short-lived Lookup per Resolve call; IP
 * literals are returned before one is made. Run opens a UDP channel to the picked server, askBoth
 * sends the A and AAAA queries, and readAnswer turns each reply into an Answer. Run then returns
 * addresses, fails, or starts another round with the last CNAME target. The names in seen_ carry
 * loop detection from round to round, and one set of limits, fixed when the Lookup is built,
 * covers all rounds. The free functions at the end choose which server address to ask.
 */
#include "dns/stub_resolver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/ip.hpp"
#include "dns/stub_transport.hpp"
#include "dns/upstream_address.hpp"

namespace wardlet::dns {
namespace {

using stub::SteadyClock;
using stub::StubQuery;

// The position is shared by queries, replies and answers, and A standing first is what puts IPv4
// addresses first in the result.
constexpr std::array<std::uint16_t, 2> kTypes{wire::type::A, wire::type::AAAA};

// What one reply says about the name asked.
struct Answer {
    std::uint8_t rcode = 0;
    std::vector<base::IPAddr> addrs;  // of the asked type, owned by the end of the chain
    std::vector<wire::Name> chain;    // the names the CNAMEs led to, in order, lower case
    bool loop = false;
};

struct AnswerRecord {
    wire::Name owner;  // lower case
    std::uint16_t type = 0;
    wire::Name target;  // CNAME only, lower case
    base::IPAddr ip;    // A and AAAA only
};

bool contains(const std::vector<wire::Name>& names, const wire::Name& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
}

// Yields nothing for a record outside the answer section, of another class or type, with a data
// length that does not fit its type, or with an unreadable name; the caller then leaves that
// record out.
std::optional<AnswerRecord> readAnswerRecord(std::span<const std::uint8_t> msg,
                                             const wire::Record& r) {
    if (r.section != wire::Section::Answer || r.klass != wire::klass::IN) return std::nullopt;
    AnswerRecord out{.type = r.type};
    std::size_t end = 0;
    if (wire::readName(msg, r.start, &out.owner, end) != wire::WireError::kOk) return std::nullopt;
    wire::lowerName(out.owner);
    if (r.type == wire::type::CNAME) {
        // The name is read from the whole message, not just the record data, because a compressed
        // name may point back to an earlier place in the message.
        if (wire::readName(msg, r.rdataOff, &out.target, end) != wire::WireError::kOk)
            return std::nullopt;
        wire::lowerName(out.target);
    } else if (r.type == wire::type::A && r.rdlen == 4) {
        out.ip.bytes[10] = out.ip.bytes[11] = 0xff;
        std::copy_n(msg.begin() + static_cast<std::ptrdiff_t>(r.rdataOff), 4,
                    out.ip.bytes.begin() + 12);
    } else if (r.type == wire::type::AAAA && r.rdlen == 16) {
        std::copy_n(msg.begin() + static_cast<std::ptrdiff_t>(r.rdataOff), 16,
                    out.ip.bytes.begin());
    } else {
        return std::nullopt;
    }
    return out;
}

// Follows the CNAMEs from the asked name through the answer section and takes the
// addresses of the name the chain ends at. A CNAME leading to a name already seen
// in this lookup (or in this chain) is a loop.
Answer readAnswer(std::span<const std::uint8_t> reply, const StubQuery& query,
                  const std::vector<wire::Name>& seen) {
    wire::Info info;
    Answer out;
    if (wire::parse(reply, info) != wire::WireError::kOk) return out;  // judged well-formed already
    out.rcode = info.header.rcode();
    // The records are gathered before the chain is followed, so a CNAME may stand after the
    // addresses it leads to.
    std::vector<AnswerRecord> records;
    // A malformed record ends the walk; the records before it still count.
    (void)wire::forEachRecord(reply, info, [&](const wire::Record& r) {
        if (auto rec = readAnswerRecord(reply, r)) records.push_back(*rec);
    });

    wire::Name at = query.question.name;
    wire::lowerName(at);
    for (;;) {
        auto cname = std::find_if(records.begin(), records.end(), [&](const AnswerRecord& r) {
            return r.type == wire::type::CNAME && r.owner == at;
        });
        if (cname == records.end()) break;
        // seen already holds the name first asked and the targets of earlier rounds, so b.example
        // leading back to a.example is caught even when the two CNAMEs came in separate replies.
        if (cname->target == at || contains(seen, cname->target) ||
            contains(out.chain, cname->target)) {
            out.loop = true;
            return out;
        }
        at = cname->target;
        out.chain.push_back(at);
    }
    // Only the end of the chain counts: an address owned by any other name in the answer is passed
    // over.
    for (const auto& r : records)
        if (r.type == query.question.type && r.owner == at) out.addrs.push_back(r.ip);
    return out;
}

std::string rcodeText(std::uint8_t rcode) {
    switch (rcode) {
        case wire::rcode::ServFail:
            return "server failure (SERVFAIL)";
        case wire::rcode::Refused:
            return "query refused (REFUSED)";
        default:
            return fmt::format("unexpected reply code {}", rcode);
    }
}

// One lookup: its server, socket, limits and the names seen so far.
class Lookup {
  public:
    // The server is picked once and the deadline starts here, so every round and any TCP exchange
    // share both.
    Lookup(const StubResolver::Config& config, std::string_view host, std::stop_token stop)
        : config_(config),
          host_(host),
          server_(config.pickServer ? config.pickServer() : std::string()),
          limits_{std::move(stop), SteadyClock::now() + config.deadline} {}

    Result<std::vector<std::string>> Run(const wire::Name& name) {
        auto endpoint = ParsePlainEndpoint(server_);
        if (!endpoint) return fail(Error::wrap(fmt::format("lookup {}", host_), endpoint.error()));
        auto channel = stub::UdpChannel::Open(*endpoint);
        if (!channel) return fail(onServer(channel.error().message()));
        wire::Name asking = name;  // spelled as given; names are compared in lower case
        seen_.push_back(name);
        wire::lowerName(seen_.back());
        // hop counts the repeated rounds. The round at hop 8 may still return addresses but may
        // not lead on, so a lookup has at most nine rounds.
        for (int hop = 0;; ++hop) {
            auto answers = askBoth(*channel, *endpoint, asking);
            if (!answers) return fail(answers.error());
            std::vector<std::string> addrs = addresses(*answers);
            if (!addrs.empty()) return addrs;
            const Answer* next = nullptr;
            // Both answers are visited even after next is set, since the second may still report a
            // loop. When both have a chain, the A answer's is followed.
            for (const auto& a : *answers) {
                if (a && a->loop) return fail(fmt::format("lookup {}: CNAME loop", host_));
                if (!next && a && a->rcode == wire::rcode::NoError && !a->chain.empty()) next = &*a;
            }
            if (next == nullptr) return fail(failure(*answers));
            if (hop == StubResolver::kMaxCNAMEHops)
                return fail(fmt::format("lookup {}: too many CNAME hops", host_));
            asking = next->chain.back();
            // The name asked next is among these too. That alone is no loop, because readAnswer
            // checks the CNAME targets and not the name it starts from.
            seen_.insert(seen_.end(), next->chain.begin(), next->chain.end());
        }
    }

  private:
    using Answers = std::array<Result<Answer>, kTypes.size()>;

    Error onServer(std::string_view cause) const {
        return Error(fmt::format("lookup {} on {}: {}", host_, server_, cause));
    }

    // The outer error means that a query could not be built. A failure of one type stays in its
    // own slot, so the other can still supply addresses.
    Result<Answers> askBoth(stub::UdpChannel& channel, const PlainEndpoint& endpoint,
                            const wire::Name& name) {
        std::vector<StubQuery> queries;
        for (auto type : kTypes) {
            auto q = StubQuery::Make(name, type);
            if (!q) return fail(fmt::format("lookup {}: {}", host_, q.error().message()));
            queries.push_back(std::move(*q));
        }
        auto replies = channel.Exchange(queries, config_.tryTimeout, config_.tries, limits_);
        Answers out;
        for (std::size_t i = 0; i < kTypes.size(); ++i) {
            auto& reply = replies[i];
            wire::Header h;
            // The TCP result takes the place of the truncated reply even when it is an error, so a
            // cut-off address list is not used. The exchange gets a new tryTimeout but stays under
            // the lookup's limits.
            if (reply && wire::readHeader(*reply, h) && h.tc())
                reply = stub::ExchangeTCP(endpoint, queries[i],
                                          SteadyClock::now() + config_.tryTimeout, limits_);
            if (reply)
                out[i] = readAnswer(*reply, queries[i], seen_);
            else
                out[i] = fail(onServer(reply.error().message()));
        }
        return out;
    }

    // IPv4 first, then IPv6, each address once.
    static std::vector<std::string> addresses(const Answers& answers) {
        std::vector<std::string> out;
        for (const auto& a : answers) {
            if (!a) continue;
            for (const auto& ip : a->addrs) {
                std::string text = base::formatIP(ip);
                if (std::find(out.begin(), out.end(), text) == out.end())
                    out.push_back(std::move(text));
            }
        }
        return out;
    }

    // No address and nothing to follow. A name that does not exist does not exist
    // for any type; otherwise a failed query may have hidden the addresses.
    Error failure(const Answers& answers) const {
        const Error none(fmt::format("lookup {}: no such host", host_));
        // NXDOMAIN is looked for in both answers first, so a timeout for A beside NXDOMAIN for
        // AAAA reads "no such host" and not as the timeout.
        for (const auto& a : answers)
            if (a && a->rcode == wire::rcode::NXDomain) return none;
        for (const auto& a : answers) {
            if (!a) return a.error();
            if (a->rcode != wire::rcode::NoError) return onServer(rcodeText(a->rcode));
        }
        // Here both replies were NOERROR, with neither an address nor a CNAME.
        return none;
    }

    // This reference and the host view below borrow from the Resolve call, so a Lookup must not
    // outlive it.
    const StubResolver::Config& config_;
    std::string_view host_;
    std::string server_;
    stub::Limits limits_;
    std::vector<wire::Name> seen_;
};

// The host as an address, when it is one: "192.0.2.1", "2001:db8::1", "[2001:db8::1]".
std::optional<std::string_view> ipLiteral(std::string_view host) {
    // The result is a view into host, brackets left out, and is valid only as long as the caller's
    // text.
    std::string_view bare = host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);
    if (base::parseIP(bare)) return bare;
    return std::nullopt;
}

// Points into the list given, or is null when it has no plain entry. An entry is plain when it is
// not a DoH upstream; whether it parses as an address is not checked here.
const std::string* firstPlain(const std::vector<std::string>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [](const std::string& a) { return !IsDoHUpstream(a); });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

Result<std::vector<std::string>> StubResolver::Resolve(std::stop_token stop,
                                                       std::string_view host) const {
    if (auto literal = ipLiteral(host)) return std::vector<std::string>{std::string(*literal)};
    wire::Name name;
    // A bracketed text that reached this point held no IP address, so it is refused instead of
    // being asked as a name.
    if (host.starts_with('[') || wire::nameFromText(host, name) != wire::WireError::kOk ||
        name.isRoot())
        return fail(fmt::format("lookup {}: invalid host name", host));

    Lookup lookup(config_, host, std::move(stop));
    return lookup.Run(name);
}

std::string PickOwnResolver(const std::vector<std::string>& system,
                            const std::vector<std::string>& handlerUpstreams,
                            std::string_view bootstrap) {
    // Only an entry that parses as a loopback address is passed over; one that does not parse is
    // returned as it stands, and Run reports the parse error.
    for (const auto& s : system) {
        auto ep = ParsePlainEndpoint(s);
        if (!ep || !ep->ip.isLoopback()) return s;
    }
    if (const auto* plain = firstPlain(handlerUpstreams)) return *plain;
    return std::string(bootstrap);
}

std::string BootstrapAddress(const std::vector<std::string>& upstreamsInForce) {
    if (const auto* plain = firstPlain(upstreamsInForce)) return *plain;
    return "1.1.1.1:53";
}

}  // namespace wardlet::dns
