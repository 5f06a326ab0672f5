/*
 * Turns questions about domains and the network into provider prompts, and the replies into
 * explanations, triage verdicts and digests. An operation copies the settings with Config and
 * works on that copy, so a settings change during a request takes effect at the next call. Replies
 * are handled as free text: the JSON is extracted and parsed, and its enumerated fields are forced
 * to known values before use. TriageFinding goes through ExplainDomain and therefore shares its
 * cache.
 */
#include "ai/analyst.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "ai/complete.hpp"
#include "ai/prompts.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "dns/wire_types.hpp"

namespace wardlet::ai {
namespace {

// loadConfig passes the values to NormalizeConfig by position, so this order must match its
// parameters.
constexpr std::array<const char*, 4> kSettingKeys{"ai_provider", "ai_base_url", "ai_model", "ai_api_key"};
constexpr std::size_t kDigestMaxThreats = 15;

// Trimmed, one trailing dot dropped, lower-cased.
std::string normalizeName(std::string_view name) {
    name = base::trim(name);
    if (name.ends_with('.')) name.remove_suffix(1);
    return base::toLower(name);
}

std::string toUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The canonical mnemonic of a record type given as text (empty means "A");
// none for a type without one. Only a mnemonic goes into a prompt.
std::optional<std::string> typeMnemonic(std::string_view text) {
    text = base::trim(text);
    if (text.empty()) return std::string("A");
    auto t = dns::wire::TypeFromText(text);
    if (!t) return std::nullopt;
    // Going through the type's number gives all spellings one name: "TYPE28" and "aaaa" both
    // become "AAAA" and share a cache row.
    auto name = dns::wire::TypeName(*t);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

// One cache row per name and type; the type holds no "|", so the key splits
// back unambiguously at its last one.
std::string cacheKey(std::string_view name, std::string_view type) { return fmt::format("{}|{}", name, type); }

void logFailure(std::string_view what, const Status& st) {
    // Store failures end in the log; the caller still gets its answer.
    if (!st) base::logf("ai: {}: {}", what, st.error().message());
}

// Compares plain text, so both sides should come from NormalizeConfig; otherwise a trailing slash
// would count as another endpoint.
bool sameEndpoint(const ProviderConfig& a, const ProviderConfig& b) {
    return a.Provider == b.Provider && a.BaseURL == b.BaseURL;
}

}  // namespace

Analyst::Analyst(Deps deps)
    : store_(deps.Store), http_(deps.HTTPClient), clock_(deps.Clock ? *deps.Clock : base::systemClock()) {
    // A client passed in is borrowed and must outlive the analyst, as must the store and the
    // clock; the one made here is owned by ownHTTP_.
    if (http_ == nullptr) {
        ownHTTP_ = std::make_unique<CurlPostClient>(CurlPostClient::Options{kProviderTimeout, {}});
        http_ = ownHTTP_.get();
    }
    if (store_) loadConfig();
}

void Analyst::loadConfig() {
    std::array<std::string, 4> values;
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
        // A setting that cannot be read counts as empty.
        values[i] = store_->Setting(kSettingKeys[i]).value_or("");
    }
    auto c = NormalizeConfig(values[0], values[1], values[2], values[3]);
    if (c) cfg_ = std::move(*c);
}

ProviderConfig Analyst::Config() const {
    std::shared_lock lock(mu_);
    return cfg_;
}

Result<PublicProviderConfig> Analyst::SetConfig(const ProviderConfig& settings, bool clearKey) {
    // Held until the store is written, so two updates cannot leave memory with one and the table
    // with the other. mu_ is released earlier, and readers do not wait for the store.
    std::lock_guard order(setMu_);
    auto next = NormalizeConfig(settings.Provider, settings.BaseURL, settings.Model, settings.APIKey);
    if (!next) return fail(next.error());
    {
        std::unique_lock lock(mu_);
        // The old key is read and the settings replaced under one exclusive lock, so no other
        // update can slip in between the comparison and the assignment.
        if (next->APIKey.empty() && !clearKey && sameEndpoint(*next, cfg_)) next->APIKey = cfg_.APIKey;
        cfg_ = *next;
    }
    if (store_) saveConfig(*next);
    return Public(*next);
}

void Analyst::saveConfig(const ProviderConfig& c) {
    logFailure("save setting ai_provider", store_->SetSetting("ai_provider", c.Provider));
    logFailure("save setting ai_base_url", store_->SetSetting("ai_base_url", c.BaseURL));
    logFailure("save setting ai_model", store_->SetSetting("ai_model", c.Model));
    if (!c.APIKey.empty()) {
        logFailure("save setting ai_api_key", store_->SetSetting("ai_api_key", c.APIKey));
    } else {
        logFailure("delete setting ai_api_key", store_->DeleteSetting("ai_api_key"));
    }
}

Result<std::string> Analyst::TestConnection(const Context& ctx, const std::optional<ProviderConfig>& settings) {
    ProviderConfig use = Config();
    if (settings) {
        auto given = NormalizeConfig(settings->Provider, settings->BaseURL, settings->Model, settings->APIKey);
        if (!given) return fail(given.error());
        // The same rule as in SetConfig: the stored key is lent only to the endpoint it was saved
        // for.
        if (given->APIKey.empty() && sameEndpoint(*given, use)) given->APIKey = use.APIKey;
        use = std::move(*given);
    }
    return Complete(ctx, http_, kHealthSystemPrompt, kHealthUserPrompt, use);
}

Result<DomainExplanation> Analyst::ExplainDomain(const Context& ctx, std::string_view domain,
                                                 std::string_view queryType, bool refresh) {
    const std::string name = normalizeName(domain);
    if (name.empty()) return fail("domain is required");
    auto type = typeMnemonic(queryType);
    if (!type) return fail(fmt::format("unknown query type {}", base::quote(base::trim(queryType))));
    const std::string key = cacheKey(name, *type);

    if (!refresh && store_) {
        // Consulted before the provider setting: cached answers outlive a disabled provider.
        auto hit = store_->GetAIDomainCache(key, kExplanationMaxAge);
        // A failed lookup and a missing row are treated alike, and both go on to the provider.
        if (hit && *hit) {
            auto e = parseExplanation((*hit)->ResultJSON);
            // A row that does not parse or has no summary counts as a miss, and the new answer
            // then replaces it.
            if (e && !e->Summary.empty()) {
                // Name and cached flag are set here, so whatever the stored JSON says about them
                // does not matter.
                e->Domain = name;
                e->Cached = true;
                if (e->Provider.empty()) e->Provider = (*hit)->Provider;
                return e;
            }
        }
    }

    const ProviderConfig cfg = Config();
    if (cfg.Provider == "disabled") return fail(ErrNotConfigured());
    auto reply = Complete(ctx, http_, kExplainSystemPrompt,
                          fmt::format("Analyze DNS domain: {} (query type: {})", name, *type), cfg);
    if (!reply) return fail(reply.error());
    auto e = parseExplanation(extractJSON(*reply));
    if (!e) return fail(Error::wrap("AI returned invalid JSON", e.error()));

    e->Domain = name;
    e->Cached = false;
    e->Provider = cfg.Provider;
    // The second argument is the fallback for a value outside the list, so a risk level of "evil"
    // becomes "suspicious".
    e->RiskLevel = normalizeEnum(e->RiskLevel, "suspicious", {"safe", "tracker", "suspicious", "malicious"});
    e->BreakageRisk = normalizeEnum(e->BreakageRisk, "medium", {"low", "medium", "high"});
    e->RecommendedAction = normalizeEnum(e->RecommendedAction, "monitor", {"allow", "block", "monitor"});
    // Out-of-range values become 70 instead of being clamped: 150 and -5 both give 70, while 0
    // stays 0.
    if (e->Confidence < 0 || e->Confidence > 100) e->Confidence = 70;
    if (store_) {
        // Stored after normalising, so later cache hits need no second pass over the fields. This
        // also runs on refresh, which skips only the lookup.
        logFailure("cache explanation", store_->PutAIDomainCache(key, cfg.Provider, base::dumpJson(toJson(*e))));
    }
    return e;
}

bool Analyst::takeTriageSlot() {
    std::unique_lock lock(mu_);
    const auto now = clock_.Now();
    // The window is fixed and starts with the first request after the previous one ran out.
    // triageWindow_ begins at the clock's epoch, so the first call normally opens a new window.
    if (now - triageWindow_ >= std::chrono::hours(1)) {
        triageWindow_ = now;
        triageCount_ = 0;
    }
    if (triageCount_ >= kTriagePerHour) return false;
    ++triageCount_;
    return true;
}

void Analyst::TriageFinding(const Context& ctx, std::int64_t eventID, const Finding& finding) {
    // Checked before a slot is taken, so findings that arrive while the provider is disabled use
    // up none of the allowance.
    if (store_ == nullptr || Config().Provider == "disabled") return;
    // The slot is spent even if the answer then comes from the cache or the request fails.
    if (!takeTriageSlot()) return;
    auto e = ExplainDomain(ctx.withTimeout(kTriageTimeout), finding.Domain, "A", false);
    if (!e) return;
    const std::string verdict = fmt::format("[{} / {}] {}", toUpper(e->RiskLevel), e->RecommendedAction, e->Summary);
    logFailure(fmt::format("save triage verdict of event {}", eventID),
               store_->UpdateThreatEventAIVerdict(eventID, verdict));
}

Result<SecurityDigest> Analyst::GenerateDigest(const Context& ctx, DigestInput input) {
    const ProviderConfig cfg = Config();
    if (cfg.Provider == "disabled") return fail(ErrNotConfigured());
    if (input.PeriodHours < 1) input.PeriodHours = 24;
    // Keeps the first 15 in the caller's order; input is a copy, so the caller's list is
    // untouched.
    if (input.RecentThreats.size() > kDigestMaxThreats) input.RecentThreats.resize(kDigestMaxThreats);

    const std::string user = "Network DNS Summary:\n" + base::dumpJson(anonymisedJson(input));
    auto reply = Complete(ctx, http_, kDigestSystemPrompt, user, cfg);
    if (!reply) return fail(reply.error());
    auto d = parseDigest(extractJSON(*reply));
    if (!d) return fail(Error::wrap("AI returned invalid digest JSON", d.error()));

    d->GeneratedAt =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now().time_since_epoch()).count();
    // Time, period and provider come from the daemon and replace anything the model wrote there.
    d->PeriodHours = input.PeriodHours;
    d->RiskPosture = normalizeEnum(d->RiskPosture, "low", {"low", "moderate", "elevated", "high"});
    d->Provider = cfg.Provider;
    return d;
}

}  // namespace wardlet::ai
