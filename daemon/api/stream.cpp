// GET "/api/stream": the live query feed as server-sent events.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "api/answer.hpp"
#include "api/query_scope.hpp"
#include "api/server.hpp"
#include "api/stream_pump.hpp"
#include "blocklist/matcher.hpp"
#include "model/norm_ip.hpp"

namespace wardlet::api {

void StreamPump::Stop() { pool_.join(); }

namespace {

// What one stream may have written and not yet sent, beyond one window.
constexpr std::size_t kQueueBytes = 64 * 1024;

// One open stream. Its state is touched only on its strand; the hub's notify
// and the sink's end only schedule a drain.
class LiveStream : public std::enable_shared_from_this<LiveStream> {
public:
    explicit LiveStream(StreamPump& pump) : strand_(pump.MakeStrand()) {}

    // Hands the sink and the subscription to the strand, then drains.
    void Start(std::shared_ptr<net::StreamSink> sink, Hub::Subscription sub) {
        auto held = std::make_shared<Hub::Subscription>(std::move(sub));
        boost::asio::post(strand_, [self = shared_from_this(), sink = std::move(sink), held] {
            self->sink_ = sink;
            self->sub_.emplace(std::move(*held));
            self->drain();
        });
    }

    void Kick() {
        if (scheduled_.exchange(true, std::memory_order_acq_rel)) return;
        boost::asio::post(strand_, [self = shared_from_this()] {
            self->scheduled_.store(false, std::memory_order_release);
            self->drain();
        });
    }

private:
    void drain() {
        if (!sub_) return;
        if (sink_->Ended() || (*sub_)->Ended()) {
            // A stream that could not keep up is cut; any other ends in order.
            if ((*sub_)->Stalled()) sink_->Abort();
            // Unsubscribes and lets go of the sink, which ends the response.
            sub_.reset();
            sink_->Close();
            sink_.reset();
            return;
        }
        // A peer that reads slowly keeps records in the hub's ring, where the
        // 64-record bound holds, once its own queue is full; the queue's
        // draining (OnDrained) asks for more.
        if (sink_->Pending() >= kQueueBytes) return;
        held_.clear();
        if ((*sub_)->Take(held_) == 0) return;
        // The events as the hub encoded them, once for every stream of the
        // same view: written from the shared chunk, not copied per stream.
        for (const auto& p : held_) sink_->Write(p.chunk, p.Text());
        held_.clear();
    }

    StreamPump::Strand strand_;
    std::shared_ptr<net::StreamSink> sink_;
    std::optional<Hub::Subscription> sub_;
    std::vector<Hub::Piece> held_;
    std::atomic<bool> scheduled_{false};
};

}  // namespace

std::string Server::streamKey(const Call& c) const {
    if (!c.who.client.empty()) return "client:" + c.who.client;
    return "addr:" + model::NormIP(c.req.peerAddress.to_string());
}

void Server::stream(const Call& c, net::Responder& out) {
    auto scope = QueryScope(c.who, c.req.query);
    if (!scope) return out.Respond(std::move(scope.error()));
    // Every administrator's stream of all clients shares one view, and so
    // does every stream of one client.
    Hub::View view;
    if (*scope) {
        view.id = "client:" + **scope;
        view.owner = std::move(**scope);
        view.ownerOf = [&m = c_.Matcher](std::string_view ip) { return m.ClientOf(ip); };
    }
    // The stream exists before it subscribes, so the notify of a record
    // published at once finds it.
    auto live = std::make_shared<LiveStream>(*pump_);
    auto sub = c_.Hub.SubscribeAs(streamKey(c), std::move(view), [weak = std::weak_ptr<LiveStream>(live)] {
        if (auto s = weak.lock()) s->Kick();
    });
    if (!sub) return out.Respond(Fail(429, "too many streams"));
    net::Headers headers;
    headers.Set("Content-Type", "text/event-stream");
    headers.Set("Cache-Control", "no-cache");
    auto sink = out.Stream(200, std::move(headers));
    sink->Write(": connected\n\n");
    // The sink's end keeps the stream alive until its last drain.
    sink->OnEnd([live] { live->Kick(); });
    sink->OnDrained([weak = std::weak_ptr<LiveStream>(live)] {
        if (auto s = weak.lock()) s->Kick();
    });
    live->Start(std::move(sink), std::move(*sub));
}

}  // namespace wardlet::api
