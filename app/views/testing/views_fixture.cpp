/*
 * Builds the AppModel that view tests run against and lets QML steer it. build makes either a
 * recording model or, once service_ exists, a live one wired to the fakes. set turns a JavaScript
 * value into the model's own type and calls the matching setter, while actions and answer read and
 * settle what the views asked for. Bad input is reported through QTest::qFail, which marks the
 * test failed but does not stop the code, so each helper still returns a fallback.
 */
#include "views/testing/views_fixture.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaEnum>
#include <QTest>
#include <functional>
#include <map>

#include "views/testing/service_fakes.hpp"

namespace wardlet::app::views::testing {

namespace {

// A JavaScript value as the record the daemon's JSON would decode to.
template <class T>
std::optional<T> record(const QVariant& value) {
    // Goes through JSON text so that the test's value passes the same decoder as a body from the
    // daemon. A JSON document holds an array or an object, so a plain number or text becomes an
    // empty body.
    const QJsonValue json = QJsonValue::fromVariant(value);
    const QByteArray body = json.isArray()    ? QJsonDocument(json.toArray()).toJson()
                            : json.isObject() ? QJsonDocument(json.toObject()).toJson()
                                              : QByteArray();
    auto decoded = api::decode<T>(body);
    if (!decoded) {
        QTest::qFail(qPrintable("not a record: " + describe(decoded.error())), __FILE__, __LINE__);
        return std::nullopt;
    }
    return std::move(*decoded);
}

// A record field, or none for a null/undefined value.
template <class T>
std::optional<T> optionalRecord(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return std::nullopt;
    return record<T>(value);
}

std::optional<QString> optionalText(const QVariant& value) {
    if (value.isNull() || !value.isValid()) return std::nullopt;
    return value.toString();
}

// Looks the name up in Qt's meta-object data, so E must be an enum registered with it. For
// example, "protection" gives NavigationSection::protection. An unknown name fails the test and
// yields none, which lets the caller leave the field as it was.
template <class E>
std::optional<E> enumerator(const QVariant& value) {
    bool ok = false;
    const int v = QMetaEnum::fromType<E>().keyToValue(value.toString().toUtf8().constData(), &ok);
    if (!ok) {
        QTest::qFail(qPrintable("no such value: " + value.toString()), __FILE__, __LINE__);
        return std::nullopt;
    }
    return E(v);
}

model::Link link(const QVariant& value) {
    using Kind = model::Link::Kind;
    static const std::map<QString, Kind> kinds = {
        {"denied", Kind::denied}, {"none", Kind::none}, {"connecting", Kind::connecting},
        {"ready", Kind::ready}, {"pending", Kind::pending}, {"unreachable", Kind::unreachable}};
    // A value that is no object becomes an empty map, whose missing kind then fails the lookup. A
    // missing message is no failure and is read as an empty text.
    const QVariantMap map = value.toMap();
    const auto kind = kinds.find(map.value("kind").toString());
    if (kind == kinds.end()) {
        QTest::qFail(qPrintable("no such link: " + map.value("kind").toString()), __FILE__, __LINE__);
        return {};
    }
    return {kind->second, map.value("message").toString()};
}

}  // namespace

ViewsFixture::ViewsFixture(QObject* parent) : QObject(parent) { build(); }

// Awaited calls still waiting end with the model.
ViewsFixture::~ViewsFixture() { model_->answerRecorded({}, {}); }

// Called by the constructor and once more by useService. The settings file lies in the temporary
// folder and is the same both times, so what the first model saved is there for the second.
void ViewsFixture::build() {
    settings_ = std::make_unique<QSettings>(dir_.filePath("settings.ini"), QSettings::IniFormat);
    // Has to come before wire, which reads the data directory from these settings.
    settings_->setValue(model::kDataDirectoryKey, dir_.path());
    model::AppModel::Deps deps{*settings_, clock_, http_, keychain_};
    // A fixed locale and time zone keep formatted numbers and times the same on every machine.
    deps.presentation = {QLocale::c(), QTimeZone::utc()};
    // Actions are either run against the fakes or recorded, not both: the log is handed over only
    // when there is no service.
    if (service_)
        service_->wire(deps);
    else
        deps.recordActions = &actions_;
    model_ = std::make_unique<model::AppModel>(deps);
}

// Defined here because the header only declares ServiceFakes, and turning it into a QObject
// pointer needs the full type.
QObject* ViewsFixture::service() { return service_.get(); }

void ViewsFixture::useService() {
    // A second call keeps the live model and its fakes as they are.
    if (service_) return;
    model_->answerRecorded({}, {});
    // The order matters. build replaces settings_, which the old model was given by reference, so
    // that model goes first; and service_ must exist by then, since build chooses the live wiring
    // by it.
    model_.reset();
    service_ = std::make_unique<ServiceFakes>(keychain_);
    build();
    reset();
    // Sent last, so bindings on model and service read the new objects in their starting state.
    emit modelChanged();
}

// Starts the cycle and returns without waiting for it; a test waits until settled() is true before
// it checks the outcome.
void ViewsFixture::poll() {
    if (!service_) {
        QTest::qFail("a recording model has no poll loop", __FILE__, __LINE__);
        return;
    }
    (void)model_->refresh();
}

void ViewsFixture::reset() {
    using namespace model;
    AppModel& m = *model_;
    m.setKnown({});
    m.setSelectedID(std::nullopt);
    m.setLink(Link{});
    m.setInfo(std::nullopt);
    m.setBlocking(std::nullopt);
    m.setRules({});
    m.setSummary(std::nullopt);
    m.setRecentBlocked({});
    m.setRecentBlockedTotal(0);
    m.setFlushNotice(std::nullopt);
    m.setHelper(std::nullopt);
    m.setHelperNote({});
    m.setBanner(std::nullopt);
    m.setNetError(std::nullopt);
    m.setLocalNet(std::nullopt);
    m.setPfConflict(std::nullopt);
    m.setDiscoveredServers({});
    m.setIsScanning(false);
    m.setSelectedSection(NavigationSection::protection);
    m.setRulesSearch({});
    m.setRulesFilterKind(QStringLiteral("all"));
    m.setLocalState(LocalState::checking);
    m.setSetupDismissed(false);
    m.answerRecorded({}, {});
    // Cleared after the waiting calls are answered, so an action recorded by code that resumes on
    // such an answer is dropped too.
    actions_.clear();
    if (service_) service_->reset();
}

// Finds the setter by field name and hands it the converted value. When a record or list does not
// decode, the test fails and the field is still set, to none or an empty list; a section or local
// state with an unknown name leaves the field alone.
void ViewsFixture::set(const QString& field, const QJSValue& given) {
    const QVariant value = given.toVariant();
    using namespace model;
    AppModel& m = *model_;
    using Setter = std::function<void(const QVariant&)>;
    // Built on each call and not static, because the setters hold a reference to the current
    // model, which useService replaces.
    const std::map<QString, Setter> setters = {
        {"known", [&](const QVariant& v) { m.setKnown(record<QList<api::KnownServer>>(v).value_or(QList<api::KnownServer>{})); }},
        {"selectedID", [&](const QVariant& v) { m.setSelectedID(optionalText(v)); }},
        {"link", [&](const QVariant& v) { m.setLink(link(v)); }},
        {"info", [&](const QVariant& v) { m.setInfo(optionalRecord<api::DiscoveryInfo>(v)); }},
        {"blocking", [&](const QVariant& v) { m.setBlocking(optionalRecord<api::BlockingState>(v)); }},
        {"rules", [&](const QVariant& v) { m.setRules(record<QList<api::RuleItem>>(v).value_or(QList<api::RuleItem>{})); }},
        {"summary", [&](const QVariant& v) { m.setSummary(optionalRecord<api::SummaryStats>(v)); }},
        {"recentBlocked", [&](const QVariant& v) { m.setRecentBlocked(record<QList<api::RecentQuery>>(v).value_or(QList<api::RecentQuery>{})); }},
        {"recentBlockedTotal", [&](const QVariant& v) { m.setRecentBlockedTotal(v.toLongLong()); }},
        {"flushNotice", [&](const QVariant& v) { m.setFlushNotice(optionalText(v)); }},
        {"helper", [&](const QVariant& v) { m.setHelper(optionalRecord<api::HelperStatus>(v)); }},
        {"helperNote", [&](const QVariant& v) { m.setHelperNote(v.toString()); }},
        {"banner", [&](const QVariant& v) { m.setBanner(optionalText(v)); }},
        {"netError", [&](const QVariant& v) { m.setNetError(optionalText(v)); }},
        {"localNet", [&](const QVariant& v) { m.setLocalNet(optionalRecord<api::NetStatus>(v)); }},
        {"pauseSeconds", [&](const QVariant& v) { m.setPauseSeconds(v.toInt()); }},
        {"dnsMethod", [&](const QVariant& v) { m.setDnsMethod(v.toString()); }},
        {"pfConflict", [&](const QVariant& v) { m.setPfConflict(optionalRecord<api::PFConflict>(v)); }},
        {"probePorts", [&](const QVariant& v) { m.setProbePorts(v.toString()); }},
        {"discoveredServers", [&](const QVariant& v) {
             // Read by hand from the keys name and api, not through the decoder, so a missing key
             // gives an empty text and does not fail the test.
             QList<api::FoundServer> found;
             for (const QVariant& entry : v.toList())
                 found.push_back({entry.toMap().value("name").toString(), entry.toMap().value("api").toString()});
             m.setDiscoveredServers(found);
         }},
        {"isScanning", [&](const QVariant& v) { m.setIsScanning(v.toBool()); }},
        {"selectedSection", [&](const QVariant& v) {
             if (auto s = enumerator<NavigationSection>(v)) m.setSelectedSection(*s);
         }},
        {"rulesSearch", [&](const QVariant& v) { m.setRulesSearch(v.toString()); }},
        {"rulesFilterKind", [&](const QVariant& v) { m.setRulesFilterKind(v.toString()); }},
        {"localState", [&](const QVariant& v) {
             if (auto s = enumerator<LocalState>(v)) m.setLocalState(*s);
         }},
        {"setupDismissed", [&](const QVariant& v) { m.setSetupDismissed(v.toBool()); }},
    };
    const auto setter = setters.find(field);
    if (setter == setters.end()) {
        QTest::qFail(qPrintable("no such field: " + field), __FILE__, __LINE__);
        return;
    }
    setter->second(value);
}

QVariantList ViewsFixture::actions() const {
    // A copy, so a list a test already holds does not change when actions are added or cleared.
    QVariantList out;
    for (const model::RecordedAction& a : actions_) out.push_back(QVariantMap{{"name", a.name}, {"args", a.args}});
    return out;
}

void ViewsFixture::clearActions() { actions_.clear(); }

void ViewsFixture::answer(const QString& name, const QVariant& result) {
    model_->answerRecorded(name, result);
}

// A live model's request deadlines run on this clock too, so a long step can make a request in
// flight time out.
void ViewsFixture::advance(int milliseconds) { clock_.advance(std::chrono::milliseconds(milliseconds)); }

void ViewsFixture::setNow(const QString& time) {
    // Milliseconds are read as well. A text without Z or an offset is accepted here and taken as
    // the machine's local time, so tests that must agree everywhere should give a zone.
    const QDateTime wall = QDateTime::fromString(time, Qt::ISODateWithMs);
    if (!wall.isValid()) {
        QTest::qFail(qPrintable("not a time: " + time), __FILE__, __LINE__);
        return;
    }
    // The clock is set first, because clockMoved makes the model publish the time it finds there.
    // An unreadable text has returned above and leaves both untouched.
    clock_.setNow(wall);
    model_->clockMoved();
}

}  // namespace wardlet::app::views::testing
