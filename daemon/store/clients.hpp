#pragma once

// Records of the client registry (the operations are members of Store, in
// clients.cpp), the token digest and the existence test that other store
// operations run inside their own transactions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

// One client of the registry.
struct Client {
    std::string ID;
    std::string Name;
    bool Auto = false;             // made for an address seen without an owner
    std::int64_t LastSeen = 0;     // Unix seconds; 0 = never
    std::vector<std::string> IPs;  // ascending text order
    bool Enrolled = false;         // holds a token
    bool Revoked = false;

    friend bool operator==(const Client&, const Client&) = default;
};

// Logged queries of one client (or of one address without a client).
struct ClientStat {
    std::string Name;  // the client's name, else the address, else "unknown"
    std::int64_t Total = 0;
    std::int64_t Blocked = 0;
    std::int64_t Allowed = 0;  // Total - Blocked

    friend bool operator==(const ClientStat&, const ClientStat&) = default;
};

// What TouchClient did.
struct TouchResult {
    std::string ID;
    bool Moved = false;  // the address was bound anew or taken from another client

    friend bool operator==(const TouchResult&, const TouchResult&) = default;
};

// "id", "name", "auto", "last_seen", "ips" ([] when none), "enrolled",
// "revoked".
base::OrderedJson toJson(const Client& c);
base::OrderedJson toJson(const std::vector<Client>& clients);
// "name", "total", "blocked", "allowed".
base::OrderedJson toJson(const ClientStat& s);
base::OrderedJson toJson(const std::vector<ClientStat>& stats);

// 64 lower-case hex digits of SHA-256 over the whole token text.
std::string hashToken(std::string_view token);

// True when the client row exists, read inside the caller's transaction.
Result<bool> clientExists(Tx& tx, std::string_view id);

}  // namespace wardlet::store
