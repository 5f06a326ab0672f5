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

void Hub::Subscriber::offer(const Entry& e) {
    if (Ended() || (filter_ && !filter_(*e))) return;
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (size_ == ring_.size()) {
            ++missed_;
            wake = true;
        } else {
            wake = size_ == 0;
            ring_[(head_ + size_) % ring_.size()] = e;
            ++size_;
        }
    }
    if (wake && notify_) notify_();
}

std::size_t Hub::Subscriber::Take(std::vector<Entry>& out) {
    std::lock_guard lock(mu_);
    const std::size_t n = size_;
    for (; size_ > 0; --size_) {
        out.push_back(std::move(ring_[head_]));
        head_ = (head_ + 1) % ring_.size();
    }
    return n;
}

std::uint64_t Hub::Subscriber::Missed() const {
    std::lock_guard lock(mu_);
    return missed_;
}

Hub::Subscription::~Subscription() {
    if (sub_) hub_->unsubscribe(sub_.get());
}

Hub::Subscription Hub::Subscribe(Filter filter, std::function<void()> notify) {
    auto sub = std::make_shared<Subscriber>(std::move(filter), std::move(notify));
    std::unique_lock lock(mu_);
    subs_.push_back(sub);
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
    return Subscription(*this, std::move(sub));
}

void Hub::End(std::string_view key) {
    std::vector<std::shared_ptr<Subscriber>> ended;
    {
        std::shared_lock lock(mu_);
        for (const auto& s : subs_) {
            if (s->key_ == key && !s->ended_.exchange(true, std::memory_order_acq_rel)) ended.push_back(s);
        }
    }
    for (const auto& s : ended) {
        if (s->notify_) s->notify_();
    }
}

void Hub::Publish(const model::Query& q) {
    std::shared_lock lock(mu_);
    if (subs_.empty()) return;
    const auto e = std::make_shared<const Record>(q);
    for (const auto& s : subs_) s->offer(e);
}

std::size_t Hub::Subscribers() const {
    std::shared_lock lock(mu_);
    return subs_.size();
}

void Hub::unsubscribe(const Subscriber* sub) {
    std::unique_lock lock(mu_);
    std::erase_if(subs_, [&](const auto& s) { return s.get() == sub; });
}

}  // namespace wardlet::api
