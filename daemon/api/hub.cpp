#include "api/hub.hpp"

#include <algorithm>

#include "base/json.hpp"

namespace wardlet::api {

Hub::Subscriber::Subscriber(Filter filter, std::function<void()> notify)
    : filter_(std::move(filter)), notify_(std::move(notify)), ring_(kBuffer) {}

const std::string& Hub::Record::JSON() const {
    std::call_once(once_, [this] { json_ = base::dumpJson(model::toJson(query)); });
    return json_;
}

void Hub::Subscriber::offer(const Entry& e, base::Clock::time_point now) {
    if (Ended() || (filter_ && !filter_(*e))) return;
    bool wake = false;
    bool stalled = false;
    {
        std::lock_guard lock(mu_);
        if (size_ == ring_.size()) {
            ++missed_;
            if (!fullSince_) fullSince_ = now;
            stalled = now - *fullSince_ >= kStallLimit;
        } else {
            wake = size_ == 0;
            ring_[(head_ + size_) % ring_.size()] = e;
            ++size_;
        }
    }
    if (stalled) {
        stalled_.store(true, std::memory_order_release);
        end();
    } else if (wake && notify_) {
        notify_();
    }
}

void Hub::Subscriber::end() {
    if (!ended_.exchange(true, std::memory_order_acq_rel) && notify_) notify_();
}

std::size_t Hub::Subscriber::Take(std::vector<Entry>& out) {
    std::lock_guard lock(mu_);
    const std::size_t n = size_;
    for (; size_ > 0; --size_) {
        out.push_back(std::move(ring_[head_]));
        head_ = (head_ + 1) % ring_.size();
    }
    fullSince_.reset();
    return n;
}

std::uint64_t Hub::Subscriber::Missed() const {
    std::lock_guard lock(mu_);
    return missed_;
}

Hub::Subscription::~Subscription() {
    if (sub_) hub_->unsubscribe(sub_.get());
}

Hub::Hub(const base::Clock& clock)
    : clock_(clock), thread_([this](std::stop_token stop) { fanOut(stop); }) {}

Hub::~Hub() = default;

Hub::Subscription Hub::Subscribe(Filter filter, std::function<void()> notify) {
    auto sub = std::make_shared<Subscriber>(std::move(filter), std::move(notify));
    std::unique_lock lock(mu_);
    subs_.push_back(sub);
    count_.store(subs_.size(), std::memory_order_release);
    return Subscription(*this, std::move(sub));
}

std::optional<Hub::Subscription> Hub::SubscribeAs(std::string key, Filter filter, std::function<void()> notify) {
    auto sub = std::make_shared<Subscriber>(std::move(filter), std::move(notify));
    sub->key_ = std::move(key);
    std::unique_lock lock(mu_);
    if (subs_.size() >= kTotal) return std::nullopt;
    std::size_t same = 0;
    for (const auto& s : subs_) same += s->key_ == sub->key_ ? 1 : 0;
    if (same >= kPerKey) return std::nullopt;
    subs_.push_back(sub);
    count_.store(subs_.size(), std::memory_order_release);
    return Subscription(*this, std::move(sub));
}

void Hub::End(std::string_view key) {
    std::vector<std::shared_ptr<Subscriber>> named;
    {
        std::shared_lock lock(mu_);
        for (const auto& s : subs_)
            if (s->key_ == key) named.push_back(s);
    }
    for (const auto& s : named) s->end();
}

void Hub::Publish(const model::Query& q) {
    if (count_.load(std::memory_order_acquire) == 0) return;
    auto e = std::make_shared<const Record>(q);
    {
        std::lock_guard lock(queueMu_);
        if (queue_.size() >= kQueue) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue_.push_back(std::move(e));
        ++published_;
    }
    queued_.notify_one();
}

void Hub::Flush() {
    std::unique_lock lock(queueMu_);
    const std::uint64_t until = published_;
    offered_.wait(lock, [&] { return done_ >= until; });
}

void Hub::fanOut(std::stop_token stop) {
    std::deque<Entry> batch;
    for (;;) {
        {
            std::unique_lock lock(queueMu_);
            if (!queued_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            batch.swap(queue_);
        }
        const auto now = clock_.Now();
        {
            std::shared_lock lock(mu_);
            for (const auto& e : batch)
                for (const auto& s : subs_) s->offer(e, now);
        }
        const std::size_t n = batch.size();
        batch.clear();  // the records go before the count says so
        {
            std::lock_guard lock(queueMu_);
            done_ += n;
        }
        offered_.notify_all();
    }
}

std::size_t Hub::Subscribers() const {
    std::shared_lock lock(mu_);
    return subs_.size();
}

void Hub::unsubscribe(const Subscriber* sub) {
    std::unique_lock lock(mu_);
    std::erase_if(subs_, [&](const auto& s) { return s.get() == sub; });
    count_.store(subs_.size(), std::memory_order_release);
}

}  // namespace wardlet::api
