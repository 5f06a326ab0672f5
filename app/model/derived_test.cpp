// The derived values and captions of the model, with the host rules pinned.
#include "model/derived.hpp"

#include <QTest>

// Declared before any use, so every build sees the same type ids.
Q_DECLARE_METATYPE(wardlet::app::api::Failure)
Q_DECLARE_METATYPE(wardlet::app::model::Link)

namespace wardlet::app::model {
namespace {

using api::KnownServer;

// A state with one selected server at api (none when api is null).
ModelState selected(const QString& api) {
    ModelState s;
    if (!api.isNull()) {
        // The decoy entry comes first, so a lookup that ignored the ID and took the head of the
        // list would fail the tests.
        s.known = {{"other", "Other", "http://10.9.9.9:8553"}, {"sel", "Office", api}};
        s.selectedID = "sel";
    }
    return s;
}

// Fixed locale and zone, so the expected clock times do not depend on the machine that runs the
// tests.
const Presentation kUTC{QLocale::c(), QTimeZone::utc()};

}  // namespace

// Checks the derived values against tables of states. Qt Test runs each private slot as a test,
// and a slot with a matching _data slot runs once per row of that table. Rows hold plain values,
// with null strings and -1 for absent records; the test slot builds the ModelState from them.
// Columns are fetched by name and exact type, so a change to a column needs the same change in its
// QFETCH.
class DerivedTest : public QObject {
    Q_OBJECT

  private slots:
    void routing_data() {
        QTest::addColumn<QString>("api");        // null: no server
        QTest::addColumn<int>("dnsPort");        // -1: no discovery record
        QTest::addColumn<QString>("remoteDNS");  // null: no local daemon state
        QTest::addColumn<bool>("pfActive");
        QTest::addColumn<int>("helper");  // -1: no relay status, else enabled
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("addr");  // null: none
        QTest::addColumn<bool>("forwarding");
        QTest::addColumn<bool>("dnsOn");
        // A null string, which the test slot tells apart from "": null leaves the daemon record
        // out, while "" gives a record that forwards nowhere.
        const QString none;
        // Without a server there is no host, so the state counts as local; dnsOn is false because
        // no daemon record exists either.
        QTest::newRow("no server")
            << none << -1 << none << false << -1 << true << none << false << false;
        // The same local branch, now with pf active and no remote address, is enough for dnsOn to
        // be true.
        QTest::newRow("no server, local pf")
            << none << -1 << "" << true << -1 << true << none << false << true;
        QTest::newRow("loopback, pf active")
            << "http://127.0.0.1:8553" << 53 << "" << true << -1 << true << none << false << true;
        QTest::newRow("loopback, pf off")
            << "http://127.0.0.1:8553" << 53 << "" << false << -1 << true << none << false << false;
        // pf is active but sends queries to another resolver, so dnsOn is false. Forwarding is
        // false as well, because the local check comes before any comparison of addresses.
        QTest::newRow("loopback forwarding elsewhere")
            << "http://127.0.0.1:8553" << 53 << "192.168.1.10:53" << true << -1 << true << none
            << false << false;
        QTest::newRow("localhost")
            << "http://localhost:8553" << 53 << "" << true << -1 << true << none << false << true;
        QTest::newRow("LOCALHOST, lower-cased by the URL")
            << "http://LOCALHOST:8553" << 53 << "" << true << -1 << true << none << false << true;
        // isLocalServer() accepts ::1, although isLoopback() does not; hosts_data() pins the other
        // half of this difference.
        QTest::newRow("IPv6 loopback")
            << "http://[::1]:8553" << 53 << "" << true << -1 << true << none << false << true;
        // The space makes strict parsing fail, so there is no host and the local rules apply.
        QTest::newRow("not a URL")
            << "http://bad host:8553" << 53 << "" << true << -1 << true << none << false << true;
        // A bare number parses as a relative URL: it is valid but has only a path, so the second
        // check in hostOf() catches it.
        QTest::newRow("no host") << "8553" << 53 << "" << true << -1 << true << none << false
                                 << true;
        // The port comes from the discovery record, 5353, and not from the API address, 8553.
        QTest::newRow("remote, dns 5353") << "http://192.168.1.10:8553" << 5353 << none << false
                                          << -1 << false << "192.168.1.10:5353" << false << false;
        // Without a discovery record the port falls back to 53.
        QTest::newRow("remote, no record") << "http://192.168.1.10:8553" << -1 << none << false
                                           << -1 << false << "192.168.1.10:53" << false << false;
        QTest::newRow("remote, forwarded to it")
            << "http://192.168.1.10:8553" << 53 << "192.168.1.10:53" << true << -1 << false
            << "192.168.1.10:53" << true << true;
        // The address matches, yet an inactive pf alone is enough to rule out forwarding.
        QTest::newRow("remote, pf not active")
            << "http://192.168.1.10:8553" << 53 << "192.168.1.10:53" << false << -1 << false
            << "192.168.1.10:53" << false << false;
        // Both ports are 53, so a comparison by port alone would wrongly pass. A literal host
        // demands the full address.
        QTest::newRow("remote, forwarded to another")
            << "http://192.168.1.20:8553" << 53 << "192.168.1.10:53" << true << -1 << false
            << "192.168.1.20:53" << false << false;
        QTest::newRow("by name, port matches")
            << "http://nas.example:8553" << 53 << "192.168.1.10:53" << true << -1 << false
            << "nas.example:53" << true << true;
        QTest::newRow("by name, other port")
            << "http://nas.example:8553" << 53 << "192.168.1.10:5300" << true << -1 << false
            << "nas.example:53" << false << false;
        // The URL host comes without brackets, so this full match depends on their being put back
        // before the port.
        QTest::newRow("IPv6") << "http://[2001:db8::1]:8553" << 53 << "[2001:db8::1]:53" << true
                              << -1 << false << "[2001:db8::1]:53" << true << true;
        // %25 is the URL escape for %. Decoding gives "fe80::1%en0", and the zone is cut before
        // the port is added.
        QTest::newRow("IPv6 with a zone") << "http://[fe80::1%25en0]:8553" << 5353 << none << false
                                          << -1 << false << "[fe80::1]:5353" << false << false;
        // With no daemon record the relay's flag decides dnsOn, while forwarding stays false
        // because it needs that record.
        QTest::newRow("remote, relay on") << "http://192.168.1.10:8553" << 53 << none << false << 1
                                          << false << "192.168.1.10:53" << false << true;
        QTest::newRow("remote, relay off") << "http://192.168.1.10:8553" << 53 << none << false << 0
                                           << false << "192.168.1.10:53" << false << false;
        // The daemon record forwards nowhere, so dnsOn is false even though the relay reports
        // enabled. A change that falls back to the relay here would break this row.
        QTest::newRow("remote, local state wins over the relay")
            << "http://192.168.1.10:8553" << 53 << "" << true << 1 << false << "192.168.1.10:53"
            << false << false;
    }
    void routing() {
        QFETCH(QString, api);
        QFETCH(int, dnsPort);
        QFETCH(QString, remoteDNS);
        QFETCH(bool, pfActive);
        QFETCH(int, helper);
        QFETCH(bool, local);
        QFETCH(QString, addr);
        QFETCH(bool, forwarding);
        // This local hides the function of the same name, hence the model:: qualifier in the last
        // comparison.
        QFETCH(bool, dnsOn);
        ModelState s = selected(api);
        // At -1 the record stays unset, which is what exercises the fallback port.
        if (dnsPort >= 0) s.info = api::DiscoveryInfo{"sel", "Office", dnsPort, true, "auto"};
        // Tests for null, not empty: an empty string must still create the record, or the rows
        // with active pf and no remote address would lose it.
        if (!remoteDNS.isNull())
            s.localNet = api::NetStatus{true, pfActive, 5300, false, remoteDNS};
        // 0 still creates a record, with enabled false; -1 leaves it out.
        if (helper >= 0) s.helper = api::HelperStatus{.enabled = helper == 1};
        QCOMPARE(isLocalServer(s), local);
        // A null expected address stands for nullopt, so an empty string returned in its place
        // would fail.
        QCOMPARE(currentRemoteDNSAddr(s), addr.isNull() ? std::nullopt : std::optional(addr));
        QCOMPARE(isForwardingToCurrentRemote(s), forwarding);
        QCOMPARE(model::dnsOn(s), dnsOn);
    }

    // Each text goes to both functions, so a row also shows that a whole URL is no IP literal and
    // that a bare address is no loopback URL.
    void hosts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("loopback");  // isLoopback of the text as an API address
        QTest::addColumn<bool>("literal");   // isIPLiteral of the text as a host
        QTest::newRow("127.0.0.1 URL") << "http://127.0.0.1:8553" << true << false;
        QTest::newRow("localhost URL") << "http://localhost:8553" << true << false;
        QTest::newRow("::1 URL") << "http://[::1]:8553" << false << false;
        QTest::newRow("no host") << "" << false << false;
        QTest::newRow("bracketed IPv6") << "[2001:db8::1]" << false << true;
        QTest::newRow("IPv4") << "10.0.0.1" << false << true;
        // inet_pton insists on four parts, unlike older parsers that read "10.1" as a short form.
        QTest::newRow("two parts") << "10.1" << false << false;
        QTest::newRow("host name") << "nas.example" << false << false;
        // The zone makes inet_pton refuse the text, so a link-local address with a zone is not a
        // literal.
        QTest::newRow("zone") << "fe80::1%en0" << false << false;
        // Stripping works from the ends inwards: the last bracket goes, leaving "2001:db8::[1",
        // and the inner one makes the parse fail.
        QTest::newRow("bracket inside") << "2001:db8::[1]" << false << false;
    }
    void hosts() {
        QFETCH(QString, text);
        QFETCH(bool, loopback);
        QFETCH(bool, literal);
        QCOMPARE(isLoopback(text), loopback);
        QCOMPARE(isIPLiteral(text), literal);
    }

    void linkTexts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << int(Link::Kind::none) << "No server found yet";
        // Decoded as UTF-8 explicitly because the ellipsis is not ASCII.
        QTest::newRow("connecting")
            << int(Link::Kind::connecting) << QString::fromUtf8("Connecting\u2026");
        QTest::newRow("ready") << int(Link::Kind::ready) << "Connected";
        QTest::newRow("pending") << int(Link::Kind::pending)
                                 << "Waiting for the admin to approve this Mac";
        QTest::newRow("unreachable") << int(Link::Kind::unreachable) << "Server unreachable";
        // The text after the colon is the link's own message, which the test slot supplies for
        // this kind alone.
        QTest::newRow("denied") << int(Link::Kind::denied) << "Access denied: forbidden host";
    }
    void linkTexts() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        // The table carries the kind as an int and it is cast back here. The other kinds get an
        // empty message, since their texts are fixed.
        QCOMPARE(linkText(Link{Link::Kind(kind),
                               kind == int(Link::Kind::denied) ? "forbidden host" : ""}),
                 text);
    }

    void captions_data() {
        QTest::addColumn<int>("link");
        QTest::addColumn<int>("blocking");  // -1 none, 1 on, 0 paused
        QTest::addColumn<qint64>("until");
        QTest::addColumn<bool>("routed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<bool>("healthy");
        const int ready = int(Link::Kind::ready);
        // The first term is a midnight in UTC. 3723000 ms is 3723 s, or 1 × 3600 + 2 × 60 + 3,
        // which gives the time of day.
        const qint64 at = 1767225600000 + 3723000;  // 01:02:03 UTC
        QTest::newRow("on") << ready << 1 << qint64(0) << true << "On for this Mac"
                            << "Office: On for this Mac" << true;
        // Routing changes the headline and health but not the caption, which speaks of blocking
        // alone.
        QTest::newRow("on, not routed") << ready << 1 << qint64(0) << false << "On for this Mac"
                                        << "Office: Connected (not routing DNS)" << false;
        // An end of 0 means no set end, so no time is formatted. Health is false because blocking
        // is off, although routing works.
        QTest::newRow("paused for ever")
            << ready << 0 << qint64(0) << true << "Paused until you turn it on"
            << "Office: Paused until you turn it on" << false;
        QTest::newRow("paused until") << ready << 0 << at << true << "Paused until 01:02:03"
                                      << "Office: Paused until 01:02:03" << false;
        // Ready but without a blocking record, the caption falls back to the link text, and health
        // is false until the record arrives.
        QTest::newRow("ready, nothing pulled") << ready << -1 << qint64(0) << true << "Connected"
                                               << "Office: Connected" << false;
        // Blocking is on and DNS is routed, yet the link state wins in both texts and keeps health
        // false.
        QTest::newRow("pending") << int(Link::Kind::pending) << 1 << qint64(0) << true
                                 << "Waiting for the admin to approve this Mac"
                                 << "Office: Waiting for the admin to approve this Mac" << false;
        QTest::newRow("unreachable")
            << int(Link::Kind::unreachable) << -1 << qint64(0) << true << "Server unreachable"
            << "Office: Server unreachable" << false;
    }
    void captions() {
        QFETCH(int, link);
        QFETCH(int, blocking);
        QFETCH(qint64, until);
        QFETCH(bool, routed);
        QFETCH(QString, caption);
        QFETCH(QString, headline);
        QFETCH(bool, healthy);
        // A loopback server makes dnsOn depend on the daemon record alone, so the routed column
        // maps straight to its pf flag.
        ModelState s = selected("http://127.0.0.1:8553");
        s.link = Link{Link::Kind(link), {}};
        // -1 leaves the record unset; 0 gives a paused state and 1 an active one.
        if (blocking >= 0) s.blocking = api::BlockingState{blocking == 1, until};
        s.localNet = api::NetStatus{true, routed, 5300, false, ""};
        QCOMPARE(blockingCaption(s, kUTC), caption);
        QCOMPARE(model::headline(s, kUTC), headline);
        QCOMPARE(model::healthy(s), healthy);
    }

    void captionsFollowTheLocale() {
        ModelState s = selected("http://127.0.0.1:8553");
        s.link = Link{Link::Kind::ready, {}};
        s.blocking = api::BlockingState{false, 1767225600000 + 3723000};
        // The US long format has an AM/PM marker and a zone. The zone must be gone from the result
        // while the marker stays.
        QCOMPARE(blockingCaption(
                     s, {QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()}),
                 QString("Paused until 1:02:03 AM"));
        // The zone is 3600 s east of UTC, so the same instant reads one hour later, 02:02:03.
        QCOMPARE(blockingCaption(s, {QLocale::c(), QTimeZone(3600)}),
                 QString("Paused until 02:02:03"));
    }

    void noServer() {
        const ModelState s;
        QCOMPARE(server(s), std::nullopt);
        QCOMPARE(model::headline(s, kUTC), QString("No server found yet"));
        ModelState unknown = selected("http://10.0.0.2:8553");
        // The list still holds two servers, but neither has this ID. The result must be no server,
        // not a fallback to the first one, and the state then counts as local.
        unknown.selectedID = "gone";
        QCOMPARE(server(unknown), std::nullopt);
        QVERIFY(isLocalServer(unknown));
    }

    void serverIsTheFirstWithTheID() {
        ModelState s;
        // Two entries share an ID, which pins the lookup to list order.
        s.known = {{"a", "First", "http://10.0.0.1:1"}, {"a", "Second", "http://10.0.0.2:1"}};
        s.selectedID = "a";
        QCOMPARE(server(s)->name, QString("First"));
    }

    void canToggle_data() {
        QTest::addColumn<QString>("api");
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("localNet");
        QTest::addColumn<bool>("helper");
        QTest::addColumn<bool>("can");
        const int ready = int(Link::Kind::ready);
        QTest::newRow("local, state known")
            << "http://127.0.0.1:8553" << ready << true << false << true;
        // The relay cannot switch DNS for a local server, so its record does not help here.
        QTest::newRow("local, relay only")
            << "http://127.0.0.1:8553" << ready << false << true << false;
        QTest::newRow("remote, relay") << "http://10.0.0.2:8553" << ready << false << true << true;
        // The daemon's record is enough for a remote server even without a relay.
        QTest::newRow("remote, local daemon")
            << "http://10.0.0.2:8553" << ready << true << false << true;
        QTest::newRow("remote, neither")
            << "http://10.0.0.2:8553" << ready << false << false << false;
        // Both records are present, so the false result comes from the link check alone.
        QTest::newRow("not ready")
            << "http://127.0.0.1:8553" << int(Link::Kind::connecting) << true << true << false;
    }
    void canToggle() {
        QFETCH(QString, api);
        QFETCH(int, link);
        QFETCH(bool, localNet);
        QFETCH(bool, helper);
        QFETCH(bool, can);
        ModelState s = selected(api);
        s.link = Link{Link::Kind(link), {}};
        // Default records suffice, because canToggleDNS() looks at whether a record exists and not
        // at its fields.
        if (localNet) s.localNet = api::NetStatus{};
        if (helper) s.helper = api::HelperStatus{};
        QCOMPARE(canToggleDNS(s), can);
    }

    void rules() {
        ModelState s;
        s.rules = {{1, "Ads.example", "deny", true},
                   {2, "ok.example", "allow", false},
                   {3, "badads.net", "deny", false},
                   {4, "ADS.allowed", "allow", true}};
        s.rulesFilterKind = "deny";
        s.rulesSearch = "ADS";
        QList<qint64> ids;
        for (const auto& r : filteredRules(s, kUTC)) ids.push_back(r.id);
        // Lower-cased, the search "ads" is found in rules 1, 3 and 4; the deny filter then drops
        // 4. List order is kept.
        QCOMPARE(ids, (QList<qint64>{1, 3}));
        // The search and kind filter are still set here, so 2 and 2 show that the counts ignore
        // them.
        QCOMPARE(blockRulesCount(s), 2);
        QCOMPARE(allowRulesCount(s), 2);
        s.rulesFilterKind = "all";
        s.rulesSearch = " ads";  // not trimmed
        QVERIFY(filteredRules(s, kUTC).isEmpty());
        s.rulesSearch.clear();
        QCOMPARE(filteredRules(s, kUTC).size(), 4);
        s.rulesFilterKind = "Deny";  // exact
        QVERIFY(filteredRules(s, kUTC).isEmpty());
    }

    void classifying_data() {
        // A column of a custom type needs its metatype, which is why Failure and Link are declared
        // at the top.
        QTest::addColumn<api::Failure>("failure");
        QTest::addColumn<Link>("link");
        const Link unreachable{Link::Kind::unreachable, {}};
        // 401, 403 and 409 are expected as denied, carrying the server's message so that
        // linkText() can show it.
        QTest::newRow("401") << api::Failure(api::APIError{401, "unauthorized"})
                             << Link::denied("unauthorized");
        // With an empty message the status code stands in, so the caption does not end after
        // "Access denied: ".
        QTest::newRow("403 empty")
            << api::Failure(api::APIError{403, ""}) << Link::denied("HTTP 403");
        QTest::newRow("409") << api::Failure(api::APIError{
                                    409, "already enrolled; ask the admin to issue a new token"})
                             << Link::denied(
                                    "already enrolled; ask the admin to issue a new token");
        // A message alone does not make a denial: this 429 has one and still maps to unreachable,
        // with the text dropped.
        QTest::newRow("429 slow down")
            << api::Failure(api::APIError{429, "slow down"}) << unreachable;
        QTest::newRow("500") << api::Failure(api::APIError{500, ""}) << unreachable;
        // Status 0 comes with a message too, and counts as unreachable like the transport and
        // decoding failures below.
        QTest::newRow("bad address")
            << api::Failure(api::APIError{0, "Bad server address"}) << unreachable;
        QTest::newRow("transport")
            << api::Failure(api::TransportError{"Connection refused"}) << unreachable;
        QTest::newRow("decoding") << api::Failure(api::DecodeError{"not JSON"}) << unreachable;
    }
    void classifying() {
        QFETCH(api::Failure, failure);
        QFETCH(Link, link);
        QCOMPARE(classify(failure), link);
    }

    void sectionsAndPauses() {
        QCOMPARE(navigationSection("Network & Servers"), std::optional(NavigationSection::servers));
        // The match is case-sensitive and needs the whole name, so a lower-cased or shortened
        // section finds nothing.
        QCOMPARE(navigationSection("network & servers"), std::nullopt);
        QCOMPARE(navigationSection("Servers"), std::nullopt);
        QStringList raw;
        for (auto s : kAllSections) raw << rawValue(s);
        // Pins both the names and their order in kAllSections; renaming or moving a section means
        // changing this list.
        QCOMPARE(raw, (QStringList{"Protection", "Dashboard", "Rules", "Network & Servers",
                                   "Settings"}));
        QList<int> seconds;
        for (const auto& p : pausePresets()) seconds << p.seconds;
        QCOMPARE(seconds, (QList<int>{5, 10, 30, 60, 300, 900, 1800, 0}));
        QCOMPARE(pausePresets().last().label, QString("Until I resume"));
        // Index 3 is the 60-second entry, which ties the label to its number of seconds.
        QCOMPARE(pausePresets().at(3).label, QString("1 minute"));
    }
};

}  // namespace wardlet::app::model

// Runs on a core application without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(wardlet::app::model::DerivedTest)
#include "derived_test.moc"
