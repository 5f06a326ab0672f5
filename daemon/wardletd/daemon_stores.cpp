// Start-up steps 1-5: the databases, the server id, the blocking decision and the upstream lists.

#include "wardletd/daemon_steps.hpp"

#include "blocklist/embedded.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kHookTasks = 4096;
constexpr std::size_t kTriageTasks = 64;  // the analyst triages at most 30 an hour

// The built-in list as plain deny names, for the time until the lists are
// loaded into a new domain database; the first rule rebuild replaces them.
blocklist::Rules builtInListRules() {
    blocklist::Rules rules;
    if (auto names = blocklist::ParseEmbeddedDefaultList())
        names->forEach([&](std::string_view name) { rules.Block.emplace(name); });
    return rules;
}

}  // namespace

// Steps 1-3: both databases and the server id.
Step Daemon::openStores() {
    auto store = store::Store::Open(cfg_.data);
    if (!store) {
        // The main database holds what nothing else can give back: only the
        // user may decide to start without it.
        if (store::sqlite::IsDamage(store.error())) {
            const auto file = std::filesystem::path(cfg_.data) / "wardlet.db";
            return fatal(fmt::format("store: {}: {}; restore it from a backup, or move it away to start with "
                                     "an empty database",
                                     file.string(), store.error().message()));
        }
        return fatal("store: " + store.error().message());
    }
    store_ = std::move(*store);
    if (cfg_.pageCountCap > 0) store_->SetCountCap(static_cast<int>(cfg_.pageCountCap));

    auto gravity = store::OpenGravity(cfg_.data);
    // The domain database is made from the lists alone: a damaged one is
    // made again rather than leaving the machine without DNS.
    if (!gravity && store::sqlite::IsDamage(gravity.error())) {
        auto aside = store::SetGravityAside(cfg_.data);
        if (!aside) return fatal(fmt::format("gravity: {}; {}", gravity.error().message(), aside.error().message()));
        base::logf("gravity: {}: the damaged file is set aside as {}; rebuilding it from the lists (the built-in "
                   "list filters until then)",
                   gravity.error().message(), aside->string());
        gravity = store::OpenGravity(cfg_.data);
        gravityRemade_ = true;
    }
    if (!gravity) return fatal("gravity: " + gravity.error().message());
    gravity_ = std::move(*gravity);
    gravityView_ = std::make_unique<StoreGravity>(*gravity_);
    policy_ = std::make_unique<StorePolicy>(*store_);

    // Only a missing id is replaced: a passing read error must not change
    // the identity replicas and clients know this server by.
    auto id = store_->Setting("server_id");
    if (!id) return fatal("store: " + id.error().message());
    serverID_ = *id;
    if (serverID_.empty()) {
        serverID_ = secret::NewID();
        if (auto st = store_->SetSetting("server_id", serverID_); !st)
            base::logf("store server id: {} (it holds for this run only)", st.error().message());
    }
    return {};
}

// A name the Matcher blocked at run time becomes an automatic global deny
// rule, so the next rebuild keeps it, and the oldest automatic rules beyond
// the limit go; written off the thread that found it.
void Daemon::persistDynamicBlock(std::string_view name) {
    hookTasks_->Post([this, name = std::string(name)] {
        if (auto st = store_->AddAutomaticRule(name, cfg_.autoBlockMaxRules); !st)
            base::logf("persist dynamic ad rule {}: {}", base::quote(name), st.error().message());
    });
}

// Steps 4-5: the blocking decision and the upstream lists.
Step Daemon::buildPolicy() {
    hookTasks_ = std::make_unique<base::TaskQueue>(kHookTasks, base::TaskQueue::Reporting{.name = "hook tasks"});
    triageTasks_ = std::make_unique<base::TaskQueue>(kTriageTasks, base::TaskQueue::Reporting{.name = "triage tasks"});
    matcher_ = std::make_unique<blocklist::Matcher>(gravityView_.get(), base::systemClock(),
                                                    static_cast<std::size_t>(cfg_.autoBlockMaxRules));
    matcher_->SetOnBlock([this](std::string_view name) { persistDynamicBlock(name); });
    auto blocking = store_->Setting("blocking");
    if (blocking && *blocking == "off") matcher_->SetEnabled(false);
    if (gravityRemade_) matcher_->Swap(builtInListRules());

    for (const auto& piece : d_.defaultUpstreams) {
        auto up = dns::NormalizeUpstream(piece);
        if (!up) return fatal(up.error().message());
        defaultUpstreams_.push_back(std::move(*up));
    }
    if (defaultUpstreams_.empty()) return fatal("no upstream resolvers configured");
    upstreams_ = defaultUpstreams_;
    auto saved = store_->Upstreams();
    if (!saved) {
        base::logf("load saved upstreams: {} (using startup defaults)", saved.error().message());
    } else if (saved->Saved) {
        auto list = dns::NormalizeUpstreams(saved->List);
        if (!list)
            base::logf("invalid saved upstreams: {} (using startup defaults)", list.error().message());
        else
            upstreams_ = std::move(*list);
    }
    return {};
}

}  // namespace wardlet::wardletd
