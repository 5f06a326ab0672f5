#pragma once

// The AI analyst: explanations of single domains (cached for 14 days in the
// store), short triage verdicts on new threat events, and a security digest
// of the network, each asked of the configured provider.
//
// Threading: every operation blocks on its provider request and may run on any
// number of worker threads at once; the caller brings the threads (triage
// included: the caller runs TriageFinding on its own bounded executor). mu_
// guards the settings and the triage window and is never held across a
// request; setMu_ orders whole settings updates so memory and the settings
// table end up alike.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "ai/digest.hpp"
#include "ai/explanation.hpp"
#include "ai/finding.hpp"
#include "ai/http_post.hpp"
#include "ai/provider_config.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "store/store.hpp"

namespace wardlet::ai {

inline constexpr std::chrono::hours kExplanationMaxAge{14 * 24};
inline constexpr int kTriagePerHour = 30;
inline constexpr std::chrono::seconds kTriageTimeout{45};

class Analyst {
public:
    struct Deps {
        store::Store* Store = nullptr;  // none: no cache, no settings, no triage
        // The client of provider requests, shared by every call; none: the
        // analyst makes its own curl client with a 60 s time-out.
        HttpPostClient* HTTPClient = nullptr;
        const base::Clock* Clock = &base::systemClock();
    };

    // Loads the settings from the store; invalid or missing ones leave the
    // provider "disabled".
    explicit Analyst(Deps deps);
    Analyst(const Analyst&) = delete;
    Analyst& operator=(const Analyst&) = delete;

    // The current settings, key included: for the daemon's own use only.
    ProviderConfig Config() const;

    // Validates and applies new settings in memory and in the store. A blank
    // key keeps the stored one when the provider and base URL stay the same,
    // and clears it when either changes (a key is only ever sent where it was
    // saved for); clearKey clears it always. Invalid settings change nothing.
    Result<PublicProviderConfig> SetConfig(const ProviderConfig& settings, bool clearKey);

    // One short health-check completion with the current settings, or with
    // settings to try (not stored; a blank key in them stands for the stored
    // key only when they name its provider and base URL). The reply unparsed.
    Result<std::string> TestConnection(const Context& ctx, const std::optional<ProviderConfig>& settings);

    // What the domain is, from the cache unless refresh is set, else from the
    // provider (renewing the cache). queryType must name a record type that
    // has a mnemonic ("A", "aaaa", "TYPE28" ...; empty means "A"), else the
    // error is "unknown query type %q"; explanations are kept per name and type.
    Result<DomainExplanation> ExplainDomain(const Context& ctx, std::string_view domain,
                                            std::string_view queryType, bool refresh);

    // Asks for an explanation of the finding's domain (at most 30 a window of
    // one hour, 45 s each) and writes "[RISK / action] summary" to the event.
    // Every failure ends it silently.
    void TriageFinding(const Context& ctx, std::int64_t eventID, const Finding& finding);

    // The digest of the network; no client address is sent to the provider.
    Result<SecurityDigest> GenerateDigest(const Context& ctx, DigestInput input);

private:
    void loadConfig();
    void saveConfig(const ProviderConfig& c);
    // Counts one triage request in the current window; false when it is full.
    bool takeTriageSlot();

    store::Store* store_;
    std::unique_ptr<HttpPostClient> ownHTTP_;
    HttpPostClient* http_;
    const base::Clock& clock_;

    std::mutex setMu_;
    mutable std::shared_mutex mu_;
    ProviderConfig cfg_;
    base::Clock::time_point triageWindow_{};
    int triageCount_ = 0;
};

}  // namespace wardlet::ai
