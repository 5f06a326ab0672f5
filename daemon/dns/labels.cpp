/*
 * Builds the labels of a query record and reads the resolver back out of a via label. viaName is
 * the one table that both directions use, so viaLabel and viaResolver agree on a path's name and
 * on whether a resolver follows it.
 */
#include "dns/labels.hpp"

namespace wardlet::dns {

namespace {

std::string_view suffix(Source source) {
    switch (source) {
        case Source::Upstream: return "";
        case Source::Domain: return " (domain)";
        case Source::Captive: return " (captive)";
        case Source::CaptiveFallback: return " (captive-fallback)";
        case Source::System: return " (system)";
    }
    return "";
}

// The name of the path, and whether a resolver label follows it.
struct ViaName {
    std::string_view name;
    bool asked;
};

// viaResolver tries only the paths listed here, so a new Via whose label names a resolver must be
// added here as well as to viaName.
constexpr Via kAllVias[] = {Via::Canary,          Via::Blocked,  Via::AiThreat,  Via::Cache,
                            Via::CacheRefreshing, Via::Upstream, Via::Coalesced, Via::Captive};

ViaName viaName(Via via) {
    switch (via) {
        case Via::Canary: return {"canary", false};
        case Via::Blocked: return {"blocked", false};
        case Via::AiThreat: return {"ai-threat", false};
        case Via::Cache: return {"cache", false};
        case Via::CacheRefreshing: return {"cache (refreshing)", false};
        case Via::Upstream: return {"upstream", true};
        case Via::Coalesced: return {"coalesced", true};
        case Via::Captive: return {"captive", true};
    }
    return {"", false};
}

}  // namespace

std::string resolverLabel(std::string_view address, Source source) {
    std::string s(address);
    s += suffix(source);
    return s;
}

std::string viaLabel(Via via, std::string_view resolver) {
    ViaName v = viaName(via);
    std::string s(v.name);
    if (v.asked) {
        s += ' ';
        s += resolver;
    }
    return s;
}

// The result points into label and lives no longer than its characters.
std::string_view viaResolver(std::string_view label) {
    for (Via via : kAllVias) {
        const ViaName v = viaName(via);
        // The space must follow the name directly: "upstreamX" names no resolver, while "upstream
        // " passes and gives an empty one.
        if (v.asked && label.size() > v.name.size() && label.starts_with(v.name) && label[v.name.size()] == ' ')
            return label.substr(v.name.size() + 1);
    }
    return {};
}

}  // namespace wardlet::dns
