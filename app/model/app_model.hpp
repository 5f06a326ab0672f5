#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcoroqmltask.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <QSettings>
#include <functional>
#include <memory>
#include <optional>

#include "api/http.hpp"
#include "api/records.hpp"
#include "api/server_client.hpp"
#include "model/derived.hpp"
#include "model/discovery.hpp"
#include "model/local_steps.hpp"
#include "model/recorded_actions.hpp"
#include "model/states.hpp"
#include "model/token_store.hpp"
#include "platform/clock.hpp"
#include "platform/keychain.hpp"

namespace wardlet::app::model {

class ServiceLifecycle;

// The settings keys.
inline constexpr char kClientIDKey[] = "clientID";
inline constexpr char kServersKey[] = "servers";
// Where an undecodable "servers" value is kept before anything overwrites it.
inline constexpr char kUnreadableServersKey[] = "servers.unreadable";
inline constexpr char kSelectedKey[] = "selected";
inline constexpr char kDNSMethodKey[] = "dnsMethod";
inline constexpr char kProbePortsKey[] = "probePorts";
// The daemon's data directory ("api-token", "relay.token", "relay.info").
inline constexpr char kDataDirectoryKey[] = "dataDirectory";

// The app's one state object, on the main thread. Every published field
// signals only when its value really changes (a poll that reads the same
// state again redraws nothing), and so does every derived value.
class AppModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app makes its one AppModel")

    Q_PROPERTY(QString banner READ bannerText NOTIFY bannerChanged)
    Q_PROPERTY(QString netError READ netErrorText NOTIFY netErrorChanged)
    Q_PROPERTY(QString flushNotice READ flushNoticeText NOTIFY flushNoticeChanged)
    Q_PROPERTY(QString helperNote READ helperNote NOTIFY helperNoteChanged)
    Q_PROPERTY(int pauseSeconds READ pauseSeconds WRITE setPauseSeconds NOTIFY pauseSecondsChanged)
    Q_PROPERTY(QString dnsMethod READ dnsMethod WRITE setDnsMethod NOTIFY dnsMethodChanged)
    Q_PROPERTY(QString probePorts READ probePorts WRITE setProbePorts NOTIFY probePortsChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(wardlet::app::model::NavigationSection selectedSection READ selectedSection WRITE
                   setSelectedSection NOTIFY selectedSectionChanged)
    Q_PROPERTY(QString rulesSearch READ rulesSearch WRITE setRulesSearch NOTIFY rulesSearchChanged)
    Q_PROPERTY(QString rulesFilterKind READ rulesFilterKind WRITE setRulesFilterKind NOTIFY
                   rulesFilterKindChanged)
    Q_PROPERTY(wardlet::app::model::LocalState localState READ localState NOTIFY localStateChanged)
    Q_PROPERTY(bool setupDismissed READ setupDismissed WRITE setSetupDismissed NOTIFY
                   setupDismissedChanged)
    Q_PROPERTY(qint64 recentBlockedTotal READ recentBlockedTotal NOTIFY recentBlockedTotalChanged)
    Q_PROPERTY(QString clientID READ clientID CONSTANT)

    Q_PROPERTY(bool isLocalServer READ isLocalServer NOTIFY isLocalServerChanged)
    Q_PROPERTY(bool dnsOn READ dnsOn NOTIFY dnsOnChanged)
    Q_PROPERTY(bool isForwardingToCurrentRemote READ isForwardingToCurrentRemote NOTIFY
                   isForwardingToCurrentRemoteChanged)
    Q_PROPERTY(bool canToggleDNS READ canToggleDNS NOTIFY canToggleDNSChanged)
    Q_PROPERTY(QString currentRemoteDNSAddr READ currentRemoteDNSAddrText NOTIFY
                   currentRemoteDNSAddrChanged)
    Q_PROPERTY(bool healthy READ healthy NOTIFY healthyChanged)
    Q_PROPERTY(QString linkText READ linkText NOTIFY linkTextChanged)
    Q_PROPERTY(QString blockingCaption READ blockingCaption NOTIFY blockingCaptionChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY headlineChanged)
    Q_PROPERTY(int blockRulesCount READ blockRulesCount NOTIFY blockRulesCountChanged)
    Q_PROPERTY(int allowRulesCount READ allowRulesCount NOTIFY allowRulesCountChanged)

    // The daemon on this machine.
    Q_PROPERTY(bool needsLocalSetup READ needsLocalSetup NOTIFY needsLocalSetupChanged)
    // What the protection, routing, server and pf-conflict views read.
    Q_PROPERTY(QVariantList known READ knownList NOTIFY knownChanged)
    Q_PROPERTY(QString selectedID READ selectedIDText NOTIFY selectedIDChanged)
    Q_PROPERTY(bool hasBlocking READ hasBlocking NOTIFY blockingChanged)
    Q_PROPERTY(bool blockingEnabled READ blockingEnabled NOTIFY blockingChanged)
    Q_PROPERTY(QVariantList rules READ rulesList NOTIFY rulesChanged)
    Q_PROPERTY(QVariantList pauses READ pausesList CONSTANT)
    Q_PROPERTY(bool hasPfConflict READ hasPfConflict NOTIFY pfConflictChanged)
    Q_PROPERTY(bool pfConflictEditable READ pfConflictEditable NOTIFY pfConflictChanged)
    Q_PROPERTY(QString pfConflictText READ pfConflictText NOTIFY pfConflictChanged)
    // The records the views read, in the forms QML reads: maps keyed by the
    // records' field names, null while the record is absent; the selected
    // server as {id, name, api}; the DNS port of its discovery record
    // (undefined while that is not known).
    Q_PROPERTY(QVariantMap link READ linkMap NOTIFY linkChanged)
    Q_PROPERTY(QVariant localNet READ localNetValue NOTIFY localNetChanged)
    Q_PROPERTY(QVariant helper READ helperValue NOTIFY helperChanged)
    Q_PROPERTY(QVariant server READ serverValue NOTIFY serverChanged)
    Q_PROPERTY(QVariant dnsPort READ dnsPort NOTIFY infoChanged)
    // The local daemon's state by name ("notRunning", ...).
    Q_PROPERTY(QString localStateName READ localStateName NOTIFY localStateChanged)
    // What the Rules and Network & Servers pages read besides: the rules the
    // search and kind filter leave, and the servers found.
    Q_PROPERTY(QVariantList filteredRules READ filteredRulesList NOTIFY filteredRulesChanged)
    Q_PROPERTY(QVariantList discoveredServers READ discoveredServersList NOTIFY
                   discoveredServersChanged)
    // What the activity cards read: the statistics (undefined while absent),
    // the newest blocked rows, and the clock's time, published again after
    // every poll so the rows' ages move on even when the rows stay the same.
    Q_PROPERTY(QVariant summary READ summaryValue NOTIFY summaryChanged)
    Q_PROPERTY(QVariantList recentBlocked READ recentBlockedList NOTIFY recentBlockedChanged)
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)

  public:
    // The app's work after the model is built (browsing, the first local
    // detection, the poll loop): a free coroutine, started by start().
    using StartupTask = QCoro::Task<> (*)(AppModel&);

    struct Deps {
        QSettings& settings;
        platform::Clock& clock;
        api::Http& http;
        platform::Keychain& keychain;
        Presentation presentation = {};
        StartupTask startup = nullptr;
        // None: the local steps are skipped.
        LocalSteps* local = nullptr;
        // Builds the app's own local steps on this model when `local` is none.
        std::function<std::unique_ptr<LocalSteps>(AppModel&)> makeLocal = {};
        // For view tests: the actions the views call are recorded here and
        // nothing is sent.
        ActionLog* recordActions = nullptr;
        // None: nothing is browsed for.
        Discovery* discovery = nullptr;
        // Installing and removing the service on this machine; unset: those
        // actions only say they are unavailable.
        std::function<std::unique_ptr<ServiceLifecycle>(AppModel&)> makeLifecycle = {};
    };

    // The poll loop's pause after each cycle.
    static constexpr std::chrono::milliseconds kPollPause{5000};

    // Reads the settings (making the client id on the first launch).
    explicit AppModel(Deps deps, QObject* parent = nullptr);
    ~AppModel() override;

    // Runs the start-up task, once.
    void start();

    // The poll loop, for the life of the app: a cycle, then kPollPause, so
    // cycles never overlap and a slow peer stretches the period.
    QCoro::Task<> pollForever();
    // One poll cycle.
    QCoro::Task<> refresh();
    // Switches to the saved server with this id (an empty id changes
    // nothing); work still under way for the previous one writes nothing.
    Q_INVOKABLE void select(const QString& id);
    // Brings the selected server to `ready`; returns at once while another
    // connect() runs, which then connects a newer selection itself.
    QCoro::Task<> connect();
    // The app became the active one: the local daemon is detected again.
    void becameActive();
    // Poll cycles begun.
    int tick() const { return tick_; }
    // Whether connect() is under way.
    bool busy() const { return busy_; }

    // Writes `known` and `selectedID` to the settings.
    void persist();

    // The saved servers and those found on the network.
    // Browses again and probes this machine's ports; isScanning stays true
    // until the probe has ended and 2 s more have passed.
    Q_INVOKABLE void scanNetwork();
    // Selects the saved server at that address, else adds it.
    void useDiscoveredServer(api::FoundServer found);
    // The same for a found server as QML holds it.
    Q_INVOKABLE void useDiscoveredServer(const QString& name, const QString& api);
    // Saves and selects the daemon at url (a token, when not empty, is stored
    // for it); a failure says why in `banner`.
    QCoro::Task<> addServer(QString url, QString token);
    // The same for an address typed as host and port fields; true when the
    // daemon answered and was saved.
    QCoro::Task<bool> addManualServerAsync(QString host, QString port, QString token);
    // Removes the saved server and its token; work under way for the old
    // selection writes nothing, and the selected server is connected again.
    Q_INVOKABLE void forget(const QString& id);
    // Merges the daemons that answer their discovery request into `known`:
    // a saved server's address moves only from one loopback address to
    // another. updateLocal: servers are this machine's, and replace those of
    // the last local probe.
    QCoro::Task<> absorb(QList<api::FoundServer> servers, bool updateLocal);

    // A client for server with this machine's token for it; none, with the
    // reason in `banner`, when the token cannot be had, and none without a
    // word when the selection changed meanwhile.
    QCoro::Task<std::optional<api::ServerClient>> clientFor(api::KnownServer server);
    // Stores a token for account; a failed keychain write keeps it for this
    // run and says so in `banner`.
    QCoro::Task<> storeToken(QString account, std::optional<QString> token);

    // Published fields.
    const QList<PausePreset>& pauses() const { return pausePresets(); }
    const std::optional<QString>& netError() const { return netError_; }
    QString netErrorText() const { return netError_.value_or(QString()); }
    void setNetError(std::optional<QString> v);
    const std::optional<api::NetStatus>& localNet() const { return s_.localNet; }
    void setLocalNet(std::optional<api::NetStatus> v);
    const QList<api::KnownServer>& known() const { return s_.known; }
    void setKnown(QList<api::KnownServer> v);
    const std::optional<QString>& selectedID() const { return s_.selectedID; }
    void setSelectedID(std::optional<QString> v);
    const Link& link() const { return s_.link; }
    void setLink(Link v);
    const std::optional<api::DiscoveryInfo>& info() const { return s_.info; }
    void setInfo(std::optional<api::DiscoveryInfo> v);
    const std::optional<api::BlockingState>& blocking() const { return s_.blocking; }
    void setBlocking(std::optional<api::BlockingState> v);
    const QList<api::RuleItem>& rules() const { return s_.rules; }
    void setRules(QList<api::RuleItem> v);
    const std::optional<api::SummaryStats>& summary() const { return summary_; }
    void setSummary(std::optional<api::SummaryStats> v);
    const QList<api::RecentQuery>& recentBlocked() const { return recentBlocked_; }
    void setRecentBlocked(QList<api::RecentQuery> v);
    qint64 recentBlockedTotal() const { return recentBlockedTotal_; }
    void setRecentBlockedTotal(qint64 v);
    const std::optional<QString>& flushNotice() const { return flushNotice_; }
    QString flushNoticeText() const { return flushNotice_.value_or(QString()); }
    void setFlushNotice(std::optional<QString> v);
    const std::optional<api::HelperStatus>& helper() const { return s_.helper; }
    void setHelper(std::optional<api::HelperStatus> v);
    const QString& helperNote() const { return helperNote_; }
    void setHelperNote(QString v);
    const std::optional<QString>& banner() const { return banner_; }
    QString bannerText() const { return banner_.value_or(QString()); }
    void setBanner(std::optional<QString> v);
    int pauseSeconds() const { return pauseSeconds_; }
    void setPauseSeconds(int v);
    const QString& dnsMethod() const { return dnsMethod_; }
    void setDnsMethod(QString v);
    const std::optional<api::PFConflict>& pfConflict() const { return pfConflict_; }
    void setPfConflict(std::optional<api::PFConflict> v);
    const QString& probePorts() const { return probePorts_; }
    void setProbePorts(QString v);
    const QList<api::FoundServer>& discoveredServers() const { return discoveredServers_; }
    void setDiscoveredServers(QList<api::FoundServer> v);
    bool isScanning() const { return isScanning_; }
    void setIsScanning(bool v);
    NavigationSection selectedSection() const { return selectedSection_; }
    void setSelectedSection(NavigationSection v);
    const QString& rulesSearch() const { return s_.rulesSearch; }
    void setRulesSearch(QString v);
    const QString& rulesFilterKind() const { return s_.rulesFilterKind; }
    void setRulesFilterKind(QString v);
    LocalState localState() const { return localState_; }
    void setLocalState(LocalState v);
    bool setupDismissed() const { return setupDismissed_; }
    void setSetupDismissed(bool v);
    const QString& clientID() const { return clientID_; }

    // Derived values, computed afresh at each read.
    QList<api::RuleItem> filteredRules() const { return model::filteredRules(s_, presentation_); }
    int blockRulesCount() const { return model::blockRulesCount(s_); }
    int allowRulesCount() const { return model::allowRulesCount(s_); }
    std::optional<api::KnownServer> server() const { return model::server(s_); }
    bool isLocalServer() const { return model::isLocalServer(s_); }
    bool dnsOn() const { return model::dnsOn(s_); }
    bool isForwardingToCurrentRemote() const { return model::isForwardingToCurrentRemote(s_); }
    bool canToggleDNS() const { return model::canToggleDNS(s_); }
    std::optional<QString> currentRemoteDNSAddr() const { return model::currentRemoteDNSAddr(s_); }
    QString currentRemoteDNSAddrText() const { return currentRemoteDNSAddr().value_or(QString()); }
    bool healthy() const { return model::healthy(s_); }
    QString linkText() const { return model::linkText(s_.link); }
    QString blockingCaption() const { return model::blockingCaption(s_, presentation_); }
    QString headline() const { return model::headline(s_, presentation_); }

    // The daemon on this machine.
    // Detects it (when local steps are given).
    QCoro::Task<> detectLocal();
    // The local setup card's connect, with or without the pf redirect.
    QCoro::Task<> connectLocalAsync(bool pf);
    bool needsLocalSetup() const;

    // The awaited actions as the views call them: each returns a task that a
    // view follows with then() (settled with the action's result, or none)
    // while it shows itself busy; the coroutines are the same actions for C++.
    Q_INVOKABLE QCoro::QmlTask connectLocal(bool pf);
    Q_INVOKABLE QCoro::QmlTask addManualServer(const QString& host, const QString& port,
                                               const QString& token);
    // pf and sysdns: a boolean or undefined; remoteDNS: a text or undefined.
    Q_INVOKABLE QCoro::QmlTask setNetwork(const QVariant& pf, const QVariant& sysdns,
                                          const QVariant& remoteDNS);
    Q_INVOKABLE QCoro::QmlTask stopLocalService();
    Q_INVOKABLE QCoro::QmlTask restoreSystemDefaults();
    Q_INVOKABLE QCoro::QmlTask uninstallWardlet(bool purgeData);
    QCoro::Task<> stopLocalServiceAsync();
    QCoro::Task<bool> restoreSystemDefaultsAsync();
    QCoro::Task<bool> uninstallWardletAsync(bool purgeData);
    // Installs and starts the service on this machine; returns at once and
    // reports in `banner`.
    Q_INVOKABLE void installHelper();
    QCoro::Task<> installHelperAsync();
    // Installing and removing the service: points the relay at the
    // selected server once the installed daemon answers.
    QCoro::Task<> syncHelperTarget();
    // For view tests: settles the recorded awaited calls of that name with
    // result (an empty name settles every one with none).
    void answerRecorded(const QString& name, const QVariant& result);

    // Protection and routing actions. Each returns at once and works in a
    // task against the server selected at the time; failures end in `banner`.
    // Blocking for this machine on, or off for pauseSeconds as it is now.
    Q_INVOKABLE void setBlocking(bool on);
    // Blocking for this machine off for seconds (0: until turned on again).
    Q_INVOKABLE void pause(int seconds);
    // A rule of this machine's own; kind is "allow" or "deny".
    Q_INVOKABLE void addRule(const QString& domain, const QString& kind);
    Q_INVOKABLE void removeRule(qint64 id);
    // Empties the server's DNS answer cache; shows flushNotice for 2.5 s.
    Q_INVOKABLE void flushCache();
    // Routes this machine's DNS to the selected server, or stops: through the
    // local daemon's pf redirect, its forwarding, or the relay. takeover lets
    // the relay rewrite pf rules of its anchors that already redirect port 53.
    Q_INVOKABLE void setDNS(bool on, bool takeover = false);
    // The pf-conflict alert closed.
    Q_INVOKABLE void clearPfConflict();
    // Changes the given network settings of the local daemon (the selected
    // server when it is local, else the first saved loopback one), then reads
    // its network state again; sends nothing when there is no such daemon.
    QCoro::Task<> setNetworkAsync(std::optional<bool> pf, std::optional<bool> sysdns,
                                  std::optional<QString> remoteDNS);
    // A client of the first saved server at 127.0.0.1 or "localhost".
    QCoro::Task<std::optional<api::ServerClient>> localDaemonClient();
    QString pfConflictText() const;

    // The view forms of the published fields.
    QVariantList knownList() const;
    QString selectedIDText() const { return s_.selectedID.value_or(QString()); }
    bool hasBlocking() const { return s_.blocking.has_value(); }
    bool blockingEnabled() const { return s_.blocking && s_.blocking->enabled; }
    QVariantList rulesList() const;
    QVariantList pausesList() const;
    bool hasPfConflict() const { return pfConflict_.has_value(); }
    bool pfConflictEditable() const { return pfConflict_ && pfConflict_->editable; }
    // The views' forms of the link, localNet, helper, server, DNS port and
    // local state.
    QVariantMap linkMap() const;
    QVariant localNetValue() const;
    QVariant helperValue() const;
    QVariant serverValue() const;
    QVariant dnsPort() const;
    QString localStateName() const;
    QVariantList filteredRulesList() const;
    QVariantList discoveredServersList() const;
    QVariant summaryValue() const;
    QVariantList recentBlockedList() const;
    QDateTime now() const { return clock_.now(); }
    // Tells the views the clock moved on (after each poll cycle).
    void clockMoved() { emit nowChanged(); }

    // The Dashboard page: the token the embedded dashboard of the saved
    // server with this id stores for its own requests, read afresh (null
    // when there is none or it cannot be read).
    Q_INVOKABLE QCoro::QmlTask dashboardToken(const QString& id);

    // What the next Parts build on.
    api::Http& http() { return http_; }
    platform::Clock& clock() { return clock_; }
    TokenStore& tokens() { return tokens_; }
    std::filesystem::path dataDirectory() const { return tokens_.dataDir(); }

  signals:
    void recordedAnswered(const QString& name, const QVariant& result);
    void netErrorChanged();
    void localNetChanged();
    void knownChanged();
    void selectedIDChanged();
    void linkChanged();
    void infoChanged();
    void blockingChanged();
    void rulesChanged();
    void summaryChanged();
    void nowChanged();
    void recentBlockedChanged();
    void recentBlockedTotalChanged();
    void flushNoticeChanged();
    void helperChanged();
    void helperNoteChanged();
    void bannerChanged();
    void pauseSecondsChanged();
    void dnsMethodChanged();
    void pfConflictChanged();
    void probePortsChanged();
    void discoveredServersChanged();
    void isScanningChanged();
    void selectedSectionChanged();
    void rulesSearchChanged();
    void rulesFilterKindChanged();
    void localStateChanged();
    void setupDismissedChanged();

    void filteredRulesChanged();
    void blockRulesCountChanged();
    void allowRulesCountChanged();
    void serverChanged();
    void isLocalServerChanged();
    void dnsOnChanged();
    void isForwardingToCurrentRemoteChanged();
    void canToggleDNSChanged();
    void currentRemoteDNSAddrChanged();
    void healthyChanged();
    void linkTextChanged();
    void blockingCaptionChanged();
    void headlineChanged();

    // The daemon on this machine.
    void needsLocalSetupChanged();

  private:
    // Every derived value as last announced.
    struct Derived {
        QList<api::RuleItem> filteredRules;
        int blockRulesCount = 0;
        int allowRulesCount = 0;
        std::optional<api::KnownServer> server;
        bool isLocalServer = false;
        bool dnsOn = false;
        bool isForwardingToCurrentRemote = false;
        bool canToggleDNS = false;
        std::optional<QString> currentRemoteDNSAddr;
        bool healthy = false;
        QString linkText;
        QString blockingCaption;
        QString headline;
    };
    Derived derive() const;
    // Announces the derived values that an input change changed.
    void rederive();
    // Sets a field and announces it when it changed; inputs of derived values
    // then announce those too.
    template <class T>
    void assign(T& field, T value, void (AppModel::*changed)(), bool derivedInput = false);

    void loadSettings();

    // One connection attempt; false when a newer selection superseded it.
    QCoro::Task<bool> connectOnce();
    // Pulls the selected server's state through client, for generation gen.
    QCoro::Task<> pull(api::ServerClient client, quint64 gen);

    // The protection and routing actions' tasks.
    struct ServerRequest {
        QString path;
        QByteArray method;
        std::optional<base::Json> body;
    };
    // Sends request to the selected server, reports the outcome in `banner`
    // and pulls the server selected then.
    QCoro::Task<> act(ServerRequest request);
    QCoro::Task<> pullSelected();
    QCoro::Task<> flush();
    // Forwarding through the local daemon to addr, then the update check.
    QCoro::Task<> forwardTo(QString addr);
    QCoro::Task<> relayRoad(bool on, bool takeover);
    // True when the model records actions for a view test (and has recorded
    // this one).
    bool recorded(const char* action, QVariantList args);
    // Records an awaited action and waits for the test's answer.
    QCoro::Task<QVariant> recordedAnswer(QString action, QVariantList args);
    ActionLog* actionLog_;

    // The saved servers and those found on the network.
    void installDiscoveryCallbacks();
    void rebuildDiscoveredServers();
    // GET /api/discovery of the daemon at api, with no token.
    QCoro::Task<api::Reply<api::DiscoveryInfo>> askDiscovery(QString api);
    // Saves a daemon the user added, reached at api, under its id (its api
    // when it has none): a saved entry moves to api and, with rename, takes
    // the answer's name. The id.
    QString saveReached(const QString& api, const api::DiscoveryInfo& info, bool rename);
    // Merges one found daemon that answered, and selects or reconnects.
    void absorbOne(const api::FoundServer& found, const api::DiscoveryInfo& info);
    QCoro::Task<> finishScan();

    QSettings& settings_;
    platform::Clock& clock_;
    api::Http& http_;
    Presentation presentation_;
    StartupTask startup_;
    std::optional<QCoro::Task<>> running_;
    LocalSteps* local_;
    // Every select() starts a new generation; work begun in an older one
    // stops writing at its next await.
    quint64 generation_ = 0;
    // The saved servers and those found on the network.
    Discovery* discovery_;
    QList<api::FoundServer> bonjourServers_;
    QList<api::FoundServer> localServers_;
    int tick_ = 0;
    bool busy_ = false;
    TokenStore tokens_;

    ModelState s_;
    std::optional<QString> netError_;
    std::optional<api::SummaryStats> summary_;
    QList<api::RecentQuery> recentBlocked_;
    qint64 recentBlockedTotal_ = 0;
    std::optional<QString> flushNotice_;
    QString helperNote_;
    std::optional<QString> banner_;
    int pauseSeconds_ = 300;
    QString dnsMethod_ = QStringLiteral("auto");
    std::optional<api::PFConflict> pfConflict_;
    QString probePorts_;
    QList<api::FoundServer> discoveredServers_;
    bool isScanning_ = false;
    NavigationSection selectedSection_ = NavigationSection::protection;
    LocalState localState_ = LocalState::checking;
    bool setupDismissed_ = false;
    QString clientID_;
    Derived announced_;

    // The daemon on this machine.
    void watchLocalSetup();
    std::unique_ptr<LocalSteps> ownLocal_;
    bool announcedLocalSetup_ = false;

    // Installing and removing the service on this machine.
    std::unique_ptr<ServiceLifecycle> lifecycle_;
};

}  // namespace wardlet::app::model
