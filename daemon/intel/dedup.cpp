#include "intel/dedup.hpp"

namespace wardlet::intel {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One copy, then lowered in place: a push_back per character checks the
// capacity each time and keeps the loop from being vectorised.
void appendLower(std::string& out, std::string_view s) {
    const std::size_t at = out.size();
    out.append(s);
    for (std::size_t i = at; i < out.size(); ++i) out[i] = lower(out[i]);
}

}  // namespace

const std::string& Dedup::keyOf(std::string_view client, std::string_view apex,
                                std::string_view kind) {
    key_.clear();
    appendLower(key_, client);
    key_ += '|';
    appendLower(key_, apex);
    key_ += '|';
    appendLower(key_, kind);
    return key_;
}

bool Dedup::holds(std::string_view client, std::string_view apex, std::string_view kind,
                  base::Clock::time_point now) {
    auto it = until_.find(std::string_view(keyOf(client, apex, kind)));
    return it != until_.end() && it->second > now;
}

bool Dedup::isDuplicate(const Finding& f, base::Clock::time_point now) {
    keyOf(f.Client, f.Apex, f.Kind);
    while (!order_.empty() && order_.front().first <= now) dropFront();
    if (until_.contains(key_)) return true;
    while (until_.size() >= kCap) dropFront();
    const auto expiry = now + kWindow;
    until_.insert_or_assign(key_, expiry);
    order_.emplace_back(expiry, key_);
    return false;
}

// The oldest remembered key, unless it was remembered again since.
void Dedup::dropFront() {
    auto& [expiry, key] = order_.front();
    if (auto it = until_.find(key); it != until_.end() && it->second == expiry) until_.erase(it);
    order_.pop_front();
}

}  // namespace wardlet::intel
