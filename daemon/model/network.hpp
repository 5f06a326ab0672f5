#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace wardlet::model {

// The network-routing state reported to the companion app.
struct NetStatus {
    long long PFPort = 0;
    bool PF = false;
    bool PFActive = false;
    bool SysDNS = false;
    std::string RemoteDNS;  // empty when forwarding is off

    friend bool operator==(const NetStatus&, const NetStatus&) = default;
};

// A change request: an absent field (or JSON null) leaves the setting alone; a
// present one, even false or empty, is a change.
struct NetworkReq {
    std::optional<bool> PF;
    std::optional<bool> SysDNS;
    std::optional<std::string> LanIf;
    std::optional<std::string> RemoteDNS;

    friend bool operator==(const NetworkReq&, const NetworkReq&) = default;
};

base::OrderedJson toJson(const NetStatus& s);
// "pf", "sysdns", "lan_if" as null when absent; "remote_dns" left out when absent.
base::OrderedJson toJson(const NetworkReq& r);
Result<NetworkReq> networkReqFromJson(const base::Json& j);

}  // namespace wardlet::model
