#pragma once

// A response writer that records the reply for the test to wait on.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include "dns/serve.hpp"
#include "dns/wire_message.hpp"

namespace wardlet::dns::test {

namespace asio = boost::asio;
using namespace std::chrono;

// One reply slot shared by a writer and the writers detached from it.
struct ReplyBox {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<wire::Bytes> reply;
};

class FakeWriter final : public ResponseWriter {
public:
    // ip: an address, or a text that names none (as a proxy may give it).
    FakeWriter(asio::any_io_executor ex, std::shared_ptr<ReplyBox> box, bool udp, std::string ip)
        : ex_(std::move(ex)), box_(std::move(box)), udp_(udp) {
        boost::system::error_code ec;
        ip_ = asio::ip::make_address(ip, ec);
        if (ec) name_ = std::move(ip);
    }
    const asio::ip::address& RemoteIP() const override { return ip_; }
    std::uint16_t RemotePort() const override { return 5353; }
    std::string_view RemoteName() const override { return name_; }
    bool IsUDP() const override { return udp_; }
    void WriteMsg(std::span<const std::uint8_t> reply) override {
        std::lock_guard lock(box_->mu);
        if (!box_->reply) box_->reply = wire::Bytes(reply.begin(), reply.end());
        box_->cv.notify_all();
    }
    std::unique_ptr<ResponseWriter> Detach() override {
        return std::make_unique<FakeWriter>(ex_, box_, udp_, name_.empty() ? ip_.to_string() : name_);
    }
    asio::any_io_executor Executor() const override { return ex_; }

private:
    asio::any_io_executor ex_;
    std::shared_ptr<ReplyBox> box_;
    bool udp_;
    asio::ip::address ip_;
    std::string name_;
};

}  // namespace wardlet::dns::test
