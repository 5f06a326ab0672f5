#include "net/connection_set.hpp"

namespace wardlet::net {

void ConnectionSet::Add(std::shared_ptr<Connection> c) {
    std::lock_guard lock(mu_);
    if (draining_) c->Drain();
    const Connection* key = c.get();
    conns_.emplace(key, std::move(c));
}

void ConnectionSet::Remove(const Connection* c) {
    std::shared_ptr<Connection> gone;  // released outside the lock
    std::lock_guard lock(mu_);
    if (auto it = conns_.find(c); it != conns_.end()) {
        gone = std::move(it->second);
        conns_.erase(it);
    }
    if (conns_.empty()) empty_.notify_all();
}

std::size_t ConnectionSet::Size() const {
    std::lock_guard lock(mu_);
    return conns_.size();
}

void ConnectionSet::DrainAll() {
    std::lock_guard lock(mu_);
    draining_ = true;
    for (auto& [key, c] : conns_) c->Drain();
}

void ConnectionSet::CloseAll() {
    std::lock_guard lock(mu_);
    for (auto& [key, c] : conns_) c->Close();
}

bool ConnectionSet::WaitEmptyUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return empty_.wait_until(lock, deadline, [this] { return conns_.empty(); });
}

void ConnectionSet::WaitEmpty() {
    std::unique_lock lock(mu_);
    empty_.wait(lock, [this] { return conns_.empty(); });
}

}  // namespace wardlet::net
