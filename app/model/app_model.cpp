/*
 * Builds the app's state object from its settings, holds its published fields and announces their
 * changes. The constructor loads the settings, takes a first snapshot of the derived values and
 * then sets up the local steps, discovery and service; start() later begins browsing and the
 * startup coroutine. Setters go through assign(), which drops equal values, emits the field's
 * signal and, for inputs of derived values, lets rederive() compare a fresh snapshot with the last
 * one. Changing the server list or the selection through a setter saves nothing; that takes a call
 * to persist().
 */
#include "model/app_model.hpp"
#include "model/service_lifecycle.hpp"

#include <qcoro/qcoroqml.h>

#include <QRandomGenerator>

#include "platform/system_paths.hpp"

namespace wardlet::app::model {
namespace {

// A missing key and an empty text both end in the platform's default directory.
std::filesystem::path dataDirectoryFrom(const QSettings& settings) {
    const QString dir = settings.value(kDataDirectoryKey).toString();
    return dir.isEmpty() ? platform::DefaultDataDirectory()
                         : std::filesystem::path(dir.toStdString());
}

// 16 lower-case hexadecimal digits from the system's random source.
QString newClientID() {
    quint32 words[2];
    QRandomGenerator::system()->fillRange(words);
    // Each word is padded with zeros to 8 digits, which keeps the length at 16: the words 0x1f and
    // 0xabc give "0000001f00000abc".
    return QStringLiteral("%1%2")
        .arg(words[0], 8, 16, QLatin1Char('0'))
        .arg(words[1], 8, 16, QLatin1Char('0'));
}

}  // namespace

AppModel::AppModel(Deps deps, QObject* parent)
    : QObject(parent),
      actionLog_(deps.recordActions),
      settings_(deps.settings),
      clock_(deps.clock),
      http_(deps.http),
      presentation_(std::move(deps.presentation)),
      startup_(deps.startup),
      local_(deps.local),
      discovery_(deps.discovery),
      tokens_(deps.keychain, dataDirectoryFrom(deps.settings)) {
    // The views follow the awaited actions' tasks.
    static const bool qmlTasks = (QCoro::Qml::registerTypes(), true);
    (void)qmlTasks;
    loadSettings();
    // Taken after loading, so that the first rederive() announces only what changed since then and
    // not the loaded values themselves.
    announced_ = derive();
    // Local steps passed in by the caller win and stay the caller's; those made here are owned by
    // ownLocal_, and local_ points to them.
    if (!local_ && deps.makeLocal) {
        ownLocal_ = deps.makeLocal(*this);
        local_ = ownLocal_.get();
    }
    watchLocalSetup();
    installDiscoveryCallbacks();
    // Installing and removing the service on this machine.
    if (deps.makeLifecycle) lifecycle_ = deps.makeLifecycle(*this);
}

// Assigns the fields directly, without signals, because this runs inside the constructor, before
// anything can be connected to the model. The derived values are computed afterwards.
void AppModel::loadSettings() {
    if (settings_.contains(kClientIDKey)) {
        // A stored id is used as it stands; a new one is made only when the key is missing, so the
        // id stays the same from launch to launch.
        clientID_ = settings_.value(kClientIDKey).toString();
    } else {
        clientID_ = newClientID();
        settings_.setValue(kClientIDKey, clientID_);
    }

    if (settings_.contains(kServersKey)) {
        const QByteArray stored = settings_.value(kServersKey).toByteArray();
        auto servers = api::decode<QList<api::KnownServer>>(stored);
        // When decoding fails, the server list stays empty and the launch goes on, with the reason
        // in the banner.
        if (servers) {
            s_.known = std::move(*servers);
        } else {
            // Kept before the first persist() can overwrite it.
            settings_.setValue(kUnreadableServersKey, stored);
            banner_ =
                QStringLiteral(
                    "The saved servers could not be read (%1); they are kept under \"%2\" in %3")
                    .arg(api::describe(servers.error()), QLatin1String(kUnreadableServersKey),
                         settings_.fileName());
        }
    }

    if (settings_.contains(kSelectedKey)) s_.selectedID = settings_.value(kSelectedKey).toString();
    dnsMethod_ = settings_.value(kDNSMethodKey, QStringLiteral("auto")).toString();
    // Written back so that the key is in the settings from the first launch, even when the value
    // is only the default.
    settings_.setValue(kDNSMethodKey, dnsMethod_);
    probePorts_ = settings_.value(kProbePortsKey, QStringLiteral("8553")).toString();
    settings_.setValue(kProbePortsKey, probePorts_);
    settings_.sync();
}

void AppModel::start() {
    // Without a startup task nothing is browsed for either, as this returns before the discovery
    // starts.
    if (running_ || !startup_) return;
    // Browsing begins before the first local detection.
    if (discovery_) discovery_->start();
    // A QCoro task starts running at once, so startup_ gets as far as its first suspension within
    // this line. Keeping the task in running_ is what makes a later start() return early.
    running_.emplace(startup_(*this));
}

void AppModel::persist() {
    settings_.setValue(kServersKey, api::encodeServers(s_.known));
    // With no selection the key is removed, not stored empty: loadSettings() tests contains(), and
    // an empty value would come back as a selected server with an empty id.
    if (s_.selectedID)
        settings_.setValue(kSelectedKey, *s_.selectedID);
    else
        settings_.remove(kSelectedKey);
    settings_.sync();
}

QCoro::Task<std::optional<api::ServerClient>> AppModel::clientFor(api::KnownServer server) {
    // Remembered before the wait, during which select() may start a new generation.
    const quint64 gen = generation_;
    auto token = co_await tokens_.tokenFor(server);
    // Checked before the token's error, so a failure for a server left meanwhile raises no banner.
    // If gen is 4 and a select() during the wait makes generation_ 5, the caller gets no client
    // and nothing is shown.
    if (gen != generation_) co_return std::nullopt;
    if (!token) {
        setBanner(QString::fromStdString(token.error().message()));
        co_return std::nullopt;
    }
    co_return api::ServerClient{server.api, *token, clientID_};
}

// The account and token are taken by value, since the coroutine may outlive the caller's
// variables. No generation is compared here: a failed save is reported whichever server is
// selected by then.
QCoro::Task<> AppModel::storeToken(QString account, std::optional<QString> token) {
    auto st = co_await tokens_.store(account, token);
    if (!st)
        setBanner(
            QStringLiteral(
                "The token could not be saved in the keychain (%1); it is kept until the app quits")
                .arg(QString::fromStdString(st.error().message())));
}

// A new derived value needs a field in Derived, a line here in the same order as the fields, and a
// comparison in rederive(); without the comparison its views are not told of changes.
AppModel::Derived AppModel::derive() const {
    return Derived{
        .filteredRules = filteredRules(),
        .blockRulesCount = blockRulesCount(),
        .allowRulesCount = allowRulesCount(),
        .server = server(),
        .isLocalServer = isLocalServer(),
        .dnsOn = dnsOn(),
        .isForwardingToCurrentRemote = isForwardingToCurrentRemote(),
        .canToggleDNS = canToggleDNS(),
        .currentRemoteDNSAddr = currentRemoteDNSAddr(),
        .healthy = healthy(),
        .linkText = linkText(),
        .blockingCaption = blockingCaption(),
        .headline = headline(),
    };
}

void AppModel::rederive() {
    Derived now = derive();
    // The new snapshot is in place before any signal goes out. A slot that calls a setter can
    // re-enter rederive(), which then compares with the current values and does not announce the
    // same change again.
    std::swap(now, announced_);
    // After the swap, now holds the old values. is refers to the member itself, so if a nested
    // rederive() replaces it, the comparisons still to come here see the newest values.
    const Derived& was = now;
    const Derived& is = announced_;
    if (was.filteredRules != is.filteredRules) emit filteredRulesChanged();
    if (was.blockRulesCount != is.blockRulesCount) emit blockRulesCountChanged();
    if (was.allowRulesCount != is.allowRulesCount) emit allowRulesCountChanged();
    if (was.server != is.server) emit serverChanged();
    if (was.isLocalServer != is.isLocalServer) emit isLocalServerChanged();
    if (was.dnsOn != is.dnsOn) emit dnsOnChanged();
    if (was.isForwardingToCurrentRemote != is.isForwardingToCurrentRemote)
        emit isForwardingToCurrentRemoteChanged();
    if (was.canToggleDNS != is.canToggleDNS) emit canToggleDNSChanged();
    if (was.currentRemoteDNSAddr != is.currentRemoteDNSAddr) emit currentRemoteDNSAddrChanged();
    if (was.healthy != is.healthy) emit healthyChanged();
    if (was.linkText != is.linkText) emit linkTextChanged();
    if (was.blockingCaption != is.blockingCaption) emit blockingCaptionChanged();
    if (was.headline != is.headline) emit headlineChanged();
}

template <class T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)(), bool derivedInput) {
    // An equal value ends here with no signal: setPauseSeconds(300) on a new model does nothing,
    // as pauseSeconds_ starts at 300, while 600 emits pauseSecondsChanged once.
    if (field == value) return;
    field = std::move(value);
    // Emitted after the field is set, so a slot that reads the getter sees the new value. Signals
    // of derived values follow the field's own.
    emit(this->*changed)();
    if (derivedInput) rederive();
}

// The derived values are computed from s_ and the fixed presentation_. Setters of fields in s_
// therefore pass true as the last argument, and those of fields outside it, like this one, leave
// it out.
void AppModel::setNetError(std::optional<QString> v) {
    assign(netError_, std::move(v), &AppModel::netErrorChanged);
}
void AppModel::setLocalNet(std::optional<api::NetStatus> v) {
    assign(s_.localNet, std::move(v), &AppModel::localNetChanged, true);
}
void AppModel::setKnown(QList<api::KnownServer> v) {
    assign(s_.known, std::move(v), &AppModel::knownChanged, true);
}
void AppModel::setSelectedID(std::optional<QString> v) {
    assign(s_.selectedID, std::move(v), &AppModel::selectedIDChanged, true);
}
void AppModel::setLink(Link v) { assign(s_.link, std::move(v), &AppModel::linkChanged, true); }
void AppModel::setInfo(std::optional<api::DiscoveryInfo> v) {
    assign(s_.info, std::move(v), &AppModel::infoChanged, true);
}
void AppModel::setBlocking(std::optional<api::BlockingState> v) {
    assign(s_.blocking, std::move(v), &AppModel::blockingChanged, true);
}
void AppModel::setRules(QList<api::RuleItem> v) {
    assign(s_.rules, std::move(v), &AppModel::rulesChanged, true);
}
void AppModel::setSummary(std::optional<api::SummaryStats> v) {
    assign(summary_, std::move(v), &AppModel::summaryChanged);
}
void AppModel::setRecentBlocked(QList<api::RecentQuery> v) {
    assign(recentBlocked_, std::move(v), &AppModel::recentBlockedChanged);
}
void AppModel::setRecentBlockedTotal(qint64 v) {
    assign(recentBlockedTotal_, v, &AppModel::recentBlockedTotalChanged);
}
void AppModel::setFlushNotice(std::optional<QString> v) {
    assign(flushNotice_, std::move(v), &AppModel::flushNoticeChanged);
}
void AppModel::setHelper(std::optional<api::HelperStatus> v) {
    assign(s_.helper, std::move(v), &AppModel::helperChanged, true);
}
void AppModel::setHelperNote(QString v) {
    assign(helperNote_, std::move(v), &AppModel::helperNoteChanged);
}
void AppModel::setBanner(std::optional<QString> v) {
    assign(banner_, std::move(v), &AppModel::bannerChanged);
}
void AppModel::setPauseSeconds(int v) { assign(pauseSeconds_, v, &AppModel::pauseSecondsChanged); }
void AppModel::setPfConflict(std::optional<api::PFConflict> v) {
    assign(pfConflict_, std::move(v), &AppModel::pfConflictChanged);
}
void AppModel::setDiscoveredServers(QList<api::FoundServer> v) {
    assign(discoveredServers_, std::move(v), &AppModel::discoveredServersChanged);
}
void AppModel::setIsScanning(bool v) { assign(isScanning_, v, &AppModel::isScanningChanged); }
void AppModel::setSelectedSection(NavigationSection v) {
    assign(selectedSection_, v, &AppModel::selectedSectionChanged);
}
// The search text lies in s_, so each change of it also recomputes the derived values and
// announces filteredRules when the resulting list differs.
void AppModel::setRulesSearch(QString v) {
    assign(s_.rulesSearch, std::move(v), &AppModel::rulesSearchChanged, true);
}
void AppModel::setRulesFilterKind(QString v) {
    assign(s_.rulesFilterKind, std::move(v), &AppModel::rulesFilterKindChanged, true);
}
void AppModel::setLocalState(LocalState v) { assign(localState_, v, &AppModel::localStateChanged); }
void AppModel::setSetupDismissed(bool v) {
    assign(setupDismissed_, v, &AppModel::setupDismissedChanged);
}

// Saved at every assignment, changed or not.
void AppModel::setDnsMethod(QString v) {
    // Stored before assign(), which moves v away. There is no sync() here, so QSettings writes the
    // value out in its own time.
    settings_.setValue(kDNSMethodKey, v);
    assign(dnsMethod_, std::move(v), &AppModel::dnsMethodChanged);
}
void AppModel::setProbePorts(QString v) {
    // An empty text is stored as well and read back as empty at the next launch; the default
    // "8553" applies only while the key is missing.
    settings_.setValue(kProbePortsKey, v);
    assign(probePorts_, std::move(v), &AppModel::probePortsChanged);
}

}  // namespace wardlet::app::model
