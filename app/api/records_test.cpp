// Strict decoding of the daemon's and the relay's answers.
#include "api/records.hpp"

#include <QTest>
#include <optional>

// Declared before any use, so every build sees the same type ids.
Q_DECLARE_METATYPE(std::optional<wardlet::app::api::DiscoveryInfo>)
Q_DECLARE_METATYPE(std::optional<QList<wardlet::app::api::RuleItem>>)
Q_DECLARE_METATYPE(std::optional<wardlet::app::api::QueryPageResp>)
Q_DECLARE_METATYPE(std::optional<QList<wardlet::app::api::KnownServer>>)

namespace wardlet::app::api {
namespace {

// JSON text written with single quotes, so that test data reads plainly.
QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

// Folds a decode failure into an empty optional, so that one QCOMPARE against a wanted optional
// covers both success and refusal. The error's text is lost here; errorsNameTheRecordAndKey()
// calls decode() directly to check it.
template <class T>
std::optional<T> decoded(const QByteArray& body) {
    auto r = decode<T>(body);
    if (!r) return std::nullopt;
    return *r;
}

// Valid JSON made of arrays alone: nested(2) is "[[]]". With a large count, a refusal comes from
// depth or element type, not from syntax.
QByteArray nested(int levels) { return QByteArray(levels, '[') + QByteArray(levels, ']'); }

}  // namespace

// QtTest runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot without that ending. The tests keep no members, so they can run in any order.
// Q_OBJECT in a .cpp file is why the .moc file is included at the bottom.
class RecordsTest : public QObject {
    Q_OBJECT

  private slots:
    // An empty optional in the "want" column means the body must be refused as a whole, never
    // decoded in part. Most refused rows change a single thing in an otherwise good body, so a
    // failing row points at one rule.
    void discovery_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<DiscoveryInfo>>("want");
        const DiscoveryInfo full{"00112233aabbccdd", "office", 53, true, "approve"};
        // The extra key 'v' has no counterpart in the wanted record: an unknown key is passed
        // over, so a daemon may add keys without breaking the app.
        QTest::newRow("every key") << j("{'id':'00112233aabbccdd','name':'office','dns_port':53,'"
                                        "auth_required':true,'enroll':'approve','v':1}")
                                   << std::optional(full);
        // A missing 'id' or 'enroll' becomes an empty string, while the other three keys are
        // required.
        QTest::newRow("no id, no enroll")
            << j("{'name':'office','dns_port':53,'auth_required':false}")
            << std::optional(DiscoveryInfo{"", "office", 53, false, ""});
        // For the optional 'id', null counts as absent. The "null name" row below shows that a
        // required key gets no such leniency.
        QTest::newRow("null id")
            << j("{'id':null,'name':'office','dns_port':5353,'auth_required':false}")
            << std::optional(DiscoveryInfo{"", "office", 5353, false, ""});
        QTest::newRow("no name") << j("{'dns_port':53,'auth_required':true}")
                                 << std::optional<DiscoveryInfo>();
        QTest::newRow("null name") << j("{'name':null,'dns_port':53,'auth_required':true}")
                                   << std::optional<DiscoveryInfo>();
        // The value is whole, but the fraction makes it a floating-point literal, and an integer
        // field takes only integer literals. The next row does the same with an exponent: 1e2
        // equals 100 and is still refused.
        QTest::newRow("port 53.0") << j("{'name':'o','dns_port':53.0,'auth_required':true}")
                                   << std::optional<DiscoveryInfo>();
        QTest::newRow("port 1e2") << j("{'name':'o','dns_port':1e2,'auth_required':true}")
                                  << std::optional<DiscoveryInfo>();
        QTest::newRow("port as text") << j("{'name':'o','dns_port':'53','auth_required':true}")
                                      << std::optional<DiscoveryInfo>();
        // About 1e20, beyond even an unsigned 64-bit integer (about 1.8e19), so it must not be
        // rounded or cut down to some other port.
        QTest::newRow("port past 64 bits")
            << j("{'name':'o','dns_port':99999999999999999999,'auth_required':true}")
            << std::optional<DiscoveryInfo>();
        // One more than the largest signed 64-bit value, yet it fits an unsigned one. A plain cast
        // to signed would turn it negative, so this row catches a missing range check that the row
        // above would not.
        QTest::newRow("port 2^63")
            << j("{'name':'o','dns_port':9223372036854775808,'auth_required':true}")
            << std::optional<DiscoveryInfo>();
        QTest::newRow("auth as 1")
            << j("{'name':'o','dns_port':53,'auth_required':1}") << std::optional<DiscoveryInfo>();
        // Optional means the key may be left out, not that its type is free: once 'enroll' is
        // present it has to be a string.
        QTest::newRow("enroll as number")
            << j("{'name':'o','dns_port':53,'auth_required':true,'enroll':1}")
            << std::optional<DiscoveryInfo>();
        QTest::newRow("an array") << QByteArray("[]") << std::optional<DiscoveryInfo>();
        QTest::newRow("truncated")
            << j("{'name':'o','dns_port':53,'auth_") << std::optional<DiscoveryInfo>();
        QTest::newRow("empty body") << QByteArray() << std::optional<DiscoveryInfo>();
        // The byte 0xff can't occur in UTF-8. The body is refused instead of being decoded with a
        // replacement character in the name.
        QTest::newRow("not UTF-8")
            << QByteArray("{\"name\":\"o\xff\",\"dns_port\":53,\"auth_required\":true}")
            << std::optional<DiscoveryInfo>();
        // The arrays sit under the unknown key 'x', which alone would be ignored as 'v' is above.
        // With the outer object this is 71 levels deep, so the depth itself is what gets the body
        // refused.
        QTest::newRow("deep nesting")
            << QByteArray(j("{'name':'o','dns_port':53,'auth_required':true,'x':") + nested(70) +
                          "}")
            << std::optional<DiscoveryInfo>();
        // The first object is complete and valid; anything but the end of the body after it is an
        // error.
        QTest::newRow("two values") << j("{'name':'o','dns_port':53,'auth_required':true} {}")
                                    << std::optional<DiscoveryInfo>();
    }
    void discovery() {
        // QFETCH looks a column up by the variable's name and type, so both must match the
        // addColumn() calls in discovery_data().
        QFETCH(QByteArray, body);
        QFETCH(std::optional<DiscoveryInfo>, want);
        QCOMPARE(decoded<DiscoveryInfo>(body), want);
    }

    void rules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QList<RuleItem>>>("want");
        QTest::newRow("two") << j("[{'id':1,'domain':'ads.example','kind':'deny','global':true}, "
                                  "{'id':2,'domain':'ok.example','kind':'allow','global':false}]")
                             << std::optional(QList<RuleItem>{{1, "ads.example", "deny", true},
                                                              {2, "ok.example", "allow", false}});
        // An empty array is a good answer with no rules in it, and differs from the refused null
        // in the next row: the optional holds an empty list.
        QTest::newRow("empty") << QByteArray("[]") << std::optional(QList<RuleItem>{});
        QTest::newRow("null") << QByteArray("null") << std::optional<QList<RuleItem>>();
        QTest::newRow("an object") << QByteArray("{}") << std::optional<QList<RuleItem>>();
        QTest::newRow("id 3.5") << j("[{'id':3.5,'domain':'a','kind':'deny','global':true}]")
                                << std::optional<QList<RuleItem>>();
        QTest::newRow("id as text") << j("[{'id':'3','domain':'a','kind':'deny','global':true}]")
                                    << std::optional<QList<RuleItem>>();
        // The second rule lacks 'global'. One bad element fails the whole list, so a caller never
        // gets a shortened list that looks complete.
        QTest::newRow("one bad of two") << j("[{'id':1,'domain':'a','kind':'deny','global':true},{'"
                                             "id':2,'domain':'b','kind':'deny'}]")
                                        << std::optional<QList<RuleItem>>();
        QTest::newRow("a null element") << QByteArray("[null]") << std::optional<QList<RuleItem>>();
        // The outer array is a proper list, but its single element is again an array and not a
        // rule object.
        QTest::newRow("64 levels") << nested(64) << std::optional<QList<RuleItem>>();
    }
    void rules() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QList<RuleItem>>, want);
        QCOMPARE(decoded<QList<RuleItem>>(body), want);
    }

    void queryPage_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QueryPageResp>>("want");
        // ms is a floating-point field. The first row sends it as the integer 3 and still expects
        // 3.0: integers widen to floating point, though 53.0 is not accepted for an integer port.
        const RecentQuery row{
            "2026-01-02T03:04:05.123+01:00", "ads.example", "A", true, false, 3.0};
        QTest::newRow("ms without a fraction")
            << j("{'rows':[{'time':'2026-01-02T03:04:05.123+01:00','domain':'ads.example','qtype':'"
                 "A', 'blocked':true,'cached':false,'ms':3}],'total':17,'capped':false}")
            << std::optional(QueryPageResp{{row}, 17});
        // 'capped' is left out here and the page still decodes, so unlike 'rows' and 'total' in
        // this body it can't be a required key.
        QTest::newRow("no rows") << j("{'rows':[],'total':0}")
                                 << std::optional(QueryPageResp{{}, 0});
        // A null list is not read as an empty page; only [] is.
        QTest::newRow("rows null")
            << j("{'rows':null,'total':0}") << std::optional<QueryPageResp>();
        QTest::newRow("ms as text") << j("{'rows':[{'time':'t','domain':'d','qtype':'A','blocked':"
                                         "true,'cached':false,'ms':'3'}],'total':1}")
                                    << std::optional<QueryPageResp>();
    }
    void queryPage() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QueryPageResp>, want);
        QCOMPARE(decoded<QueryPageResp>(body), want);
    }

    // Small records checked without a data table. A failed QCOMPARE leaves the slot at once, so
    // the checks after it don't run until it is mended.
    void otherRecords() {
        // The number is larger than 32 bits can hold, so this also checks that 'until' is not
        // narrowed on the way.
        QCOMPARE(decoded<BlockingState>(j("{'enabled':false,'until':1767225600000}")),
                 std::optional(BlockingState{false, 1767225600000}));
        // A missing 'until' is refused and not taken as 0.
        QCOMPARE(decoded<BlockingState>(j("{'enabled':false}")), std::nullopt);
        QCOMPARE(decoded<SummaryStats>(j("{'total':10,'blocked':2,'cached':3,'unique_domains':4,'"
                                         "percent_blocked':20,'blocklist_size':99}")),
                 std::optional(SummaryStats{10, 2, 3, 4, 20.0, 99}));
        // Without 'remote_dns' the field is an empty string; the next check has the same body with
        // the key present.
        QCOMPARE(
            decoded<NetStatus>(j("{'pf':true,'pf_active':true,'pf_port':5300,'sysdns':false}")),
            std::optional(NetStatus{true, true, 5300, false, ""}));
        QCOMPARE(decoded<NetStatus>(j("{'pf':true,'pf_active':true,'pf_port':5300,'sysdns':false,'"
                                      "remote_dns':'10.0.0.2:53'}")),
                 std::optional(NetStatus{true, true, 5300, false, "10.0.0.2:53"}));
        const QByteArray helper =
            j("{'api':'http://"
              "10.0.0.2:8553','name':'office','remote':'10.0.0.2:53','enabled':true,'up':true, "
              "'using_fallback':false,'listening':true,'error':'','mode':'relay','method':'auto'}");
        QCOMPARE(decoded<HelperStatus>(helper),
                 std::optional(HelperStatus{"http://10.0.0.2:8553", "office", "10.0.0.2:53", true,
                                            true, false, true, "", "relay", "auto"}));
        // The key is cut out of a copy, because replace() edits in place. 'error' must be present
        // even when it is empty, unlike 'remote_dns' above. Should the pattern stop matching the
        // text of helper, nothing would be removed and the check would fail.
        QCOMPARE(decoded<HelperStatus>(QByteArray(helper).replace(j("'error':'',"), "")),
                 std::nullopt);
        // The record's fields are not in the order of the JSON keys: the list of rules comes
        // before the port in the initializer. The outer braces are the list, the inner ones its
        // single rule.
        QCOMPARE(
            decoded<PFConflict>(j("{'conflict':true,'editable':true,'port':5300, "
                                  "'rules':[{'anchor':'com.apple/x','rule':'rdr pass on lo0 proto "
                                  "udp to port 53 -> 127.0.0.1 port 5353'}]}")),
            std::optional(PFConflict{
                true,
                true,
                {{"com.apple/x", "rdr pass on lo0 proto udp to port 53 -> 127.0.0.1 port 5353"}},
                5300}));
        // The rule inside lacks 'rule', and a fault in a nested record fails the record around it.
        QCOMPARE(decoded<PFConflict>(
                     j("{'conflict':true,'editable':true,'port':5300,'rules':[{'anchor':'a'}]}")),
                 std::nullopt);
    }

    void savedServers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<std::optional<QList<KnownServer>>>("want");
        // The id is free text: the second entry uses its own address as id.
        QTest::newRow("two")
            << j("[{'id':'a1','name':'Office','api':'http://10.0.0.2:8553'}, "
                 "{'id':'http://127.0.0.1:8553','name':'This Mac','api':'http://127.0.0.1:8553'}]")
            << std::optional(QList<KnownServer>{
                   {"a1", "Office", "http://10.0.0.2:8553"},
                   {"http://127.0.0.1:8553", "This Mac", "http://127.0.0.1:8553"}});
        QTest::newRow("an entry without api")
            << j("[{'id':'a1','name':'Office'}]") << std::optional<QList<KnownServer>>();
        QTest::newRow("a null name") << j("[{'id':'a1','name':null,'api':'http://x:1'}]")
                                     << std::optional<QList<KnownServer>>();
        // The escape \x02 ends before the "g", which is no hex digit, so the body is two control
        // bytes followed by plain text.
        QTest::newRow("garbage") << QByteArray("\x01\x02garbage")
                                 << std::optional<QList<KnownServer>>();
    }
    void savedServers() {
        QFETCH(QByteArray, body);
        QFETCH(std::optional<QList<KnownServer>>, want);
        QCOMPARE(decoded<QList<KnownServer>>(body), want);
    }

    void savedServersRoundTrip() {
        // Values that need care in JSON: quotes that must be escaped, a letter outside ASCII and
        // an IPv6 address in brackets.
        const QList<KnownServer> servers{{"a1", "Office \"1\" ü", "http://10.0.0.2:8553"},
                                         {"b2", "Lab", "http://[::1]:8553"}};
        const QByteArray bytes = encodeServers(servers);
        // The encoding has to stay on one line.
        QVERIFY(!bytes.contains('\n'));
        QCOMPARE(decoded<QList<KnownServer>>(bytes), std::optional(servers));
        QCOMPARE(encodeServers({}), QByteArray("[]"));
    }

    void knownServersCompareEveryField() {
        // The two differ in the name alone. The round trip above relies on this comparison: if it
        // looked only at ids, a lost name would go unnoticed there.
        QVERIFY(KnownServer({"a", "one", "http://x:1"}) != KnownServer({"a", "two", "http://x:1"}));
    }

    void errorsNameTheRecordAndKey() {
        auto r = decode<DiscoveryInfo>(j("{'name':'o','dns_port':'53','auth_required':true}"));
        QVERIFY(!r);
        // j() turns the single quotes into double ones here too, so the expected text has
        // "dns_port" in double quotes.
        QCOMPARE(describe(r.error()), QString(j("DiscoveryInfo: 'dns_port' must be an integer")));
    }
};

}  // namespace wardlet::app::api

QTEST_GUILESS_MAIN(wardlet::app::api::RecordsTest)
#include "records_test.moc"
