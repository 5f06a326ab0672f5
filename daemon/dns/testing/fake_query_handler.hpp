#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dns/serve.hpp"
#include "dns/wire_build.hpp"

namespace wardlet::dns::test {

// Answers as the query handler would for what these tests need: FORMERR
// unless there is exactly one question, else a sinkhole reply; names starting
// "late." are kept detached for the test to answer, "mute." not at all,
// "short." with bytes that are no DNS message. Safe for concurrent queries.
class FakeQueryHandler final : public QueryHandler {
  public:
    void ServeDNS(ResponseWriter& w, std::span<const std::uint8_t>,
                  const wire::Info& info) override {
        {
            std::lock_guard lock(mu);
            ++served;
            lastIP = w.RemoteIP();
            lastPort = w.RemotePort();
            lastName = std::string(w.RemoteName());
            lastUDP = w.IsUDP();
        }
        wire::Bytes reply;
        if (info.header.qdcount != 1) {
            wire::buildErrorReply(info, wire::rcode::FormErr, reply);
            w.WriteMsg(reply);
            return;
        }
        const std::string name = wire::workingName(info.question.name);
        wire::buildSinkhole(info, reply);
        if (name.starts_with("mute.")) return;
        if (name.starts_with("short.")) reply.resize(5);
        if (name.starts_with("late.")) {
            std::lock_guard lock(mu);
            late.emplace_back(w.Detach(), std::move(reply));
            lateCame.notify_all();
            return;
        }
        w.WriteMsg(reply);
    }

    std::mutex mu;
    int served = 0;
    boost::asio::ip::address lastIP;
    std::uint16_t lastPort = 0;
    std::string lastName;
    bool lastUDP = true;
    std::condition_variable lateCame;
    std::vector<std::pair<std::unique_ptr<ResponseWriter>, wire::Bytes>>
        late;  // detached, not yet answered
};

}  // namespace wardlet::dns::test
