// Start-up steps 1-5: the databases, the server id, the blocking decision and the upstream lists.

#include "wardletd/daemon_steps.hpp"

namespace wardlet::wardletd {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kHookTasks = 4096;
constexpr std::size_t kTriageTasks = 64;  // the analyst triages at most 30 an hour

}  // namespace

// Steps 1-3: both databases and the server id.
Step Daemon::openStores() {
    auto store = store::Store::Open(cfg_.data);
    if (!store) return fatal("store: " + store.error().message());
    store_ = std::move(*store);
    if (cfg_.pageCountCap > 0) store_->SetCountCap(static_cast<int>(cfg_.pageCountCap));

    auto gravity = store::OpenGravity(cfg_.data);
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

// A name the Matcher blocked at run time becomes a global deny rule, so the
// next rebuild keeps it; written off the DNS thread that found it.
void Daemon::persistDynamicBlock(std::string_view name) {
    hookTasks_->Post([this, name = std::string(name)] {
        if (auto id = store_->UpsertRule(name, "deny", true, {}); !id)
            base::logf("persist dynamic ad rule {}: {}", base::quote(name), id.error().message());
    });
}

// Steps 4-5: the blocking decision and the upstream lists.
Step Daemon::buildPolicy() {
    hookTasks_ = std::make_unique<base::TaskQueue>(kHookTasks, base::TaskQueue::Reporting{.name = "hook tasks"});
    triageTasks_ = std::make_unique<base::TaskQueue>(kTriageTasks, base::TaskQueue::Reporting{.name = "triage tasks"});
    matcher_ = std::make_unique<blocklist::Matcher>(gravityView_.get());
    matcher_->SetOnBlock([this](std::string_view name) { persistDynamicBlock(name); });
    auto blocking = store_->Setting("blocking");
    if (blocking && *blocking == "off") matcher_->SetEnabled(false);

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
