/*
 * Carries published queries to the live streams through one background thread. PublishAll queues
 * shared records; fanOut swaps the queue out as a window, and offer builds one immutable chunk per
 * view id and hands it to the subscribers of that view, who collect it with Take. Notifications
 * from the fan-out run while the hub's lock is held shared, so a callback that subscribes or drops
 * a subscription there would deadlock. The counters published_ and done_ let Flush wait for
 * exactly the records queued before it.
 */
#include "api/hub.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/thread_name.hpp"
#include "base/thread_role.hpp"

namespace wardlet::api {
namespace {

// The records picked, in order, and their events.
template <class Pick>
std::shared_ptr<const Hub::Chunk> encode(const std::vector<Hub::Entry>& records, Pick&& pick) {
    // The chunk is filled here and const once returned, so subscribers can read it without a lock.
    // Events of 30 and 40 bytes give ends {30, 70}, and a piece of one record shows the first 30
    // bytes.
    auto chunk = std::make_shared<Hub::Chunk>();
    for (const auto& e : records) {
        if (!pick(*e)) continue;
        chunk->records.push_back(e);
        chunk->text.append("data: ").append(e->JSON()).append("\n\n");
        chunk->ends.push_back(chunk->text.size());
    }
    return chunk;
}

// The window's records by owner, in order; records owned by nobody are left out.
using ByOwner = std::unordered_map<std::string_view, std::vector<Hub::Entry>>;
ByOwner sortByOwner(const std::vector<Hub::Entry>& window, const Hub::OwnerOf& ownerOf) {
    // The keys are views of the owner strings cached inside the records, so the map must not
    // outlive the window.
    ByOwner by;
    for (const auto& e : window) {
        const std::string& owner = e->Owner([&](std::string_view ip) { return ownerOf ? ownerOf(ip) : std::string(); });
        if (!owner.empty()) by[owner].push_back(e);
    }
    return by;
}

}  // namespace

Hub::Subscriber::Subscriber(View view, std::function<void()> notify)
    : view_(std::move(view)), notify_(std::move(notify)) {}

const std::string& Hub::Record::JSON() const {
    // Records are shared between threads and views, so the text is built under a once flag and
    // reused by every later chunk.
    std::call_once(once_, [this] { model::appendJson(json_, query); });
    return json_;
}

void Hub::Subscriber::offer(const std::shared_ptr<const Chunk>& chunk, base::Clock::time_point now) {
    const std::size_t n = chunk->records.size();
    bool wake = false;
    bool stalled = false;
    {
        std::lock_guard lock(mu_);
        // Holding nothing, it kept up: the whole window. Behind, it keeps
        // the oldest records up to the ring's size and misses the newer.
        const std::size_t room = size_ == 0 ? n : kBuffer - std::min(kBuffer, size_);
        // With 10 records held, a window of 100 finds room for 54 and 46 are missed. After a
        // window of 100 taken whole, the room is 0, as the min keeps the subtraction from
        // wrapping.
        const std::size_t put = std::min(n, room);
        if (put > 0) {
            wake = size_ == 0;
            held_.push_back({chunk, put});
            size_ += put;
        }
        if (put < n) {
            missed_ += n - put;
            // Only the first miss since the last Take sets the time. The limit is tested on a
            // further miss, not by a timer, so a quiet feed ends nobody.
            if (!fullSince_) fullSince_ = now;
            stalled = now - *fullSince_ >= kStallLimit;
        }
    }
    if (stalled) {
        // Set before end, so whoever sees the subscriber ended by a stall also sees the reason.
        // Both callbacks run after mu_ is released, which lets them call Take.
        stalled_.store(true, std::memory_order_release);
        end();
    } else if (wake && notify_) {
        notify_();
    }
}

void Hub::Subscriber::end() {
    // The exchange lets one caller through, so End and a stall that coincide notify once.
    if (!ended_.exchange(true, std::memory_order_acq_rel) && notify_) notify_();
}

std::size_t Hub::Subscriber::Take(std::vector<Piece>& out) {
    std::lock_guard lock(mu_);
    const std::size_t n = size_;
    // Pieces are appended to what out already holds.
    std::move(held_.begin(), held_.end(), std::back_inserter(out));
    held_.clear();
    size_ = 0;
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
    : clock_(clock), thread_([this](std::stop_token stop) {
          base::setThreadName("live-feed");
          base::setThreadRole(base::ThreadRole::Background);
          fanOut(stop);
      }) {}

Hub::~Hub() = default;

Hub::Subscription Hub::Subscribe(View view, std::function<void()> notify) {
    auto sub = std::make_shared<Subscriber>(std::move(view), std::move(notify));
    std::unique_lock lock(mu_);
    subs_.push_back(sub);
    count_.store(subs_.size(), std::memory_order_release);
    return Subscription(*this, std::move(sub));
}

std::optional<Hub::Subscription> Hub::SubscribeAs(std::string key, View view, std::function<void()> notify) {
    auto sub = std::make_shared<Subscriber>(std::move(view), std::move(notify));
    sub->key_ = std::move(key);
    std::unique_lock lock(mu_);
    // Subscriptions made by Subscribe count towards kTotal too, though Subscribe itself checks no
    // limit.
    if (subs_.size() >= kTotal) return std::nullopt;
    std::size_t same = 0;
    for (const auto& s : subs_) same += s->key_ == sub->key_ ? 1 : 0;
    if (same >= kPerKey) return std::nullopt;
    subs_.push_back(sub);
    count_.store(subs_.size(), std::memory_order_release);
    return Subscription(*this, std::move(sub));
}

void Hub::End(std::string_view key) {
    // The subscribers are copied out so that their callbacks run without the hub's lock; the
    // shared pointers keep them alive meanwhile.
    std::vector<std::shared_ptr<Subscriber>> named;
    {
        std::shared_lock lock(mu_);
        for (const auto& s : subs_)
            if (s->key_ == key) named.push_back(s);
    }
    for (const auto& s : named) s->end();
}

void Hub::PublishAll(std::span<const model::Query> batch) {
    // A batch that finds no subscribers is discarded without counting as dropped.
    if (batch.empty() || count_.load(std::memory_order_acquire) == 0) return;
    std::vector<Entry> made;
    made.reserve(batch.size());
    for (const auto& q : batch) made.push_back(std::make_shared<const Record>(q));
    bool wake = false;
    {
        std::lock_guard lock(queueMu_);
        const std::size_t before = queue_.size();
        const std::size_t n = std::min(made.size(), kQueue - std::min(kQueue, before));
        // With kQueue at 4096, going from 2000 to 2100 records crosses the half at 2048 and wakes
        // the thread; going from 2100 to 2200 does not.
        wake = (before == 0 && n > 0) || (before < kQueue / 2 && before + n >= kQueue / 2);
        queue_.insert(queue_.end(), std::make_move_iterator(made.begin()),
                      std::make_move_iterator(made.begin() + static_cast<std::ptrdiff_t>(n)));
        published_ += n;
        if (n < made.size()) dropped_.fetch_add(made.size() - n, std::memory_order_relaxed);
    }
    // The hub's thread waits for a first record, then for its window: only
    // the first record of a window wakes it, and the one that fills half the
    // queue (the window ends early rather than drop records).
    if (wake) queued_.notify_one();
}

void Hub::Flush() {
    std::unique_lock lock(queueMu_);
    // Records queued after this point do not prolong the wait, and with nothing outstanding it
    // returns at once.
    const std::uint64_t until = published_;
    ++flushing_;
    queued_.notify_one();
    offered_.wait(lock, [&] { return done_ >= until; });
    --flushing_;
}

void Hub::fanOut(std::stop_token stop) {
    std::vector<Entry> window;
    for (;;) {
        {
            std::unique_lock lock(queueMu_);
            if (!queued_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
            queued_.wait_for(lock, stop, kWindow, [this] { return flushing_ > 0 || queue_.size() >= kQueue / 2; });
            // The first wait returns true on a stop if records are queued, so the stop has to be
            // tested again here.
            if (stop.stop_requested()) return;
            // window is empty at this point, so the queue gets back an empty vector whose capacity
            // can be reused.
            window.swap(queue_);
        }
        offer(window, clock_.Now());
        const std::size_t n = window.size();
        window.clear();  // the records go before the count says so
        {
            std::lock_guard lock(queueMu_);
            done_ += n;
        }
        offered_.notify_all();
    }
}

void Hub::offer(const std::vector<Entry>& window, base::Clock::time_point now) {
    // One chunk per view in this window, made when its first subscriber asks.
    std::unordered_map<std::string_view, std::shared_ptr<const Chunk>> chunks;
    std::optional<ByOwner> byOwner;
    auto chunkOf = [&](const View& view) {
        if (!view.owner) return encode(window, [&](const Record& r) { return !view.filter || view.filter(r); });
        // The first owner view of the window supplies the look-up for all of them, so their
        // ownerOf functions must agree.
        if (!byOwner) byOwner = sortByOwner(window, view.ownerOf);
        static const std::vector<Entry> none;
        const auto it = view.owner->empty() ? byOwner->end() : byOwner->find(*view.owner);
        return encode(it == byOwner->end() ? none : it->second, [](const Record&) { return true; });
    };
    std::shared_lock lock(mu_);
    for (const auto& s : subs_) {
        // An ended subscriber stays in the list, and counts towards the limits, until its
        // Subscription is destroyed.
        if (s->Ended()) continue;
        auto it = chunks.find(s->view_.id);
        // An empty chunk is kept as well, so a view that selects nothing is still filtered only
        // once per window.
        if (it == chunks.end()) it = chunks.emplace(s->view_.id, chunkOf(s->view_)).first;
        if (!it->second->records.empty()) s->offer(it->second, now);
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
