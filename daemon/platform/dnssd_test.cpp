/*
 * Tests the announcer, the look-ups and the fake announcer, partly with no daemon on the bus
 * socket and partly against a private avahi-daemon. The tests that reach the library call
 * busSocket() first, because libdbus keeps the first address it reads. The end-to-end tests
 * announce a service, start a browse, resolve or address query, and poll it in serveUntil or
 * serveLookupUntil until a callback has stored the awaited value. They are skipped where
 * PrivateAvahi reports that it is unsupported.
 */
#include <arpa/inet.h>
#include <dns_sd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/dnssd_announcer.hpp"
#include "platform/dnssd_lookup.hpp"
#include "platform/testing/fake_dnssd.hpp"
#include "testing/private_avahi.hpp"
#include "testing/temp_dir.hpp"

// libdbus takes two of its own locks in both orders on one thread (connecting,
// then closing); ThreadSanitizer reports that inside libdbus, below our calls.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libdbus-1.so\n"; }

namespace wardlet::platform {
namespace {

using std::chrono_literals::operator""s;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// libdbus reads the system bus address once per process, so every test here
// points it at the same socket of their own; it listens only while a test
// runs a private avahi-daemon.
const std::filesystem::path& busSocket() {
    // Both statics are set up once, at the first call, and dir comes first because socket's
    // initializer uses it.
    static const wardlet::testing::TempDir dir;
    static const std::filesystem::path socket = [] {
        // setenv copies its arguments, so the temporary string may go. The last argument 1
        // replaces an address set outside, which keeps the tests off the machine's own bus.
        auto path = dir / "bus";
        ::setenv("AVAHI_COMPAT_NOWARN", "1", 0);  // the test's own browse and resolve
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path.string()).c_str(), 1);
        return path;
    }();
    return socket;
}

// The txt entries are in neither alphabetical nor reverse order, so a change of their order shows
// when the bytes are compared.
ServiceInfo sample() {
    return {.name = "wardlet test",
            .type = "_wardlet._tcp",
            .domain = "local.",
            .port = 8553,
            .txt = {"dns=53", "v=1", "doh=8443"}};
}

TEST(DnssdAnnouncer, FailsAtOnceWithoutDaemon) {
    // Called for its effect on the environment; the path itself is not needed here.
    busSocket();
    // The 30 s time-out lies far above the 5 s limit checked below, so a Register that waited it
    // out would be told from one that failed at once.
    DnssdAnnouncer announcer({.registerTimeout = std::chrono::milliseconds(30'000)});
    auto start = std::chrono::steady_clock::now();
    auto registration = announcer.Register(sample());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(registration);
    EXPECT_THAT(registration.error().message(), StartsWith("DNSServiceRegister: error -65537"));
    EXPECT_LT(took, 5s) << "waited for the time-out instead of failing";
}

TEST(DnssdAnnouncer, RejectsTxtValueOver255Bytes) {
    busSocket();
    DnssdAnnouncer announcer({});
    ServiceInfo info = sample();
    // The value is 256 bytes, one over the limit; with "long=" in front the whole entry has 261.
    // No daemon listens here, so the message must come from the check on the value and not from a
    // failed announcement.
    info.txt.push_back("long=" + std::string(256, 'x'));
    auto registration = announcer.Register(info);
    ASSERT_FALSE(registration);
    EXPECT_THAT(registration.error().message(), HasSubstr("value longer than 255 bytes"));
}

// A dns_sd.h reference of the test's own, deallocated when it goes away.
using Ref =
    std::unique_ptr<std::remove_pointer_t<DNSServiceRef>, decltype(&DNSServiceRefDeallocate)>;

// Serves ref's replies until done() holds; false after 10 s.
bool serveUntil(const Ref& ref, const std::function<bool()>& done) {
    // One deadline covers the whole wait: a reply that does not satisfy done() leaves only the
    // rest of the 10 s for the next round.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    pollfd p{DNSServiceRefSockFD(ref.get()), POLLIN, 0};
    while (!done()) {
        // Rounding up keeps the last fraction of a millisecond: 0.4 ms left becomes a poll of 1
        // ms, where cutting it to 0 would end the wait early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // DNSServiceProcessResult blocks when nothing is there to read, so it runs only after poll
        // reports the socket. A poll that times out or is interrupted goes round again, and the
        // deadline check ends the loop.
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0 &&
            DNSServiceProcessResult(ref.get()) != kDNSServiceErr_NoError)
            return false;
    }
    return true;
}

// onBrowse writes here through the context pointer, so it must outlive the browse reference.
struct Browsed {
    std::vector<std::string> events;  // "+name" when it appears, "-name" when it goes
};

void DNSSD_API onBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                        const char* name, const char*, const char*, void* context) {
    // An error leaves no event behind; a test that waits for one then ends at the time-out.
    if (error != kDNSServiceErr_NoError) return;
    static_cast<Browsed*>(context)->events.push_back(
        ((flags & kDNSServiceFlagsAdd) != 0 ? "+" : "-") + std::string(name));
}

struct Resolved {
    bool done = false;
    std::uint16_t port = 0;
};

void DNSSD_API onResolve(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType error,
                         const char*, const char*, uint16_t port, uint16_t, const unsigned char*,
                         void* context) {
    auto* r = static_cast<Resolved*>(context);
    // Set on an error too, so that the wait ends at once; port then stays 0 and the comparison
    // with 8553 fails.
    r->done = true;
    if (error == kDNSServiceErr_NoError) r->port = ntohs(port);
}

// A query for the TXT record of "<instance>._wardlet._tcp.local.".
std::string txtQuery(const std::string& instance) {
    // The explicit length is needed because the header starts with a zero byte: without it the
    // string would be empty.
    std::string q("\0\0\0\0\0\1\0\0\0\0\0\0", 12);  // id 0, one question
    for (std::string_view label : {std::string_view(instance), std::string_view("_wardlet"),
                                   std::string_view("_tcp"), std::string_view("local")}) {
        // A label is its length in one byte, then its bytes: "wardlet test" becomes 12 and the
        // twelve characters, with the space as it is. DNS allows at most 63 bytes, so instance
        // must not be longer.
        q += static_cast<char>(label.size());
        q += label;
    }
    q += std::string("\0\0\x10\0\1", 5);  // root, type TXT, class IN
    return q;
}

// The length-prefixed RDATA of a TXT record holding records, in their order.
std::string txtRdata(const std::vector<std::string>& records) {
    std::string rdata;
    // A char plus a string puts the length byte in front: "v=1" becomes 3, 'v', '=', '1'.
    for (const std::string& r : records) rdata += static_cast<char>(r.size()) + r;
    // The total length goes first, high byte before low. For sample() it is 7 + 4 + 9 = 20, so the
    // prefix is 0x00 0x14. Because it is part of what the test searches for, an extra string in
    // the record is noticed as well.
    return std::string{static_cast<char>(rdata.size() >> 8), static_cast<char>(rdata.size())} +
           rdata;
}

TEST(DnssdAnnouncer, AnnouncesThroughPrivateAvahiAndWithdraws) {
    if (auto why = wardlet::testing::PrivateAvahi::Unsupported()) GTEST_SKIP() << *why;
    wardlet::testing::TempDir tmp;
    auto avahi = wardlet::testing::PrivateAvahi::Start(tmp.path(), busSocket());
    ASSERT_TRUE(avahi) << avahi.error().message();

    // Declared before the announcer, whose callback keeps a reference to it.
    std::vector<Error> lateErrors;
    DnssdAnnouncer announcer({.onError = [&](const Error& e) { lateErrors.push_back(e); }});

    // The browse starts before the registration. Replies that come while Register runs wait on the
    // socket until serveUntil reads them.
    Browsed browsed;
    DNSServiceRef browseRef = nullptr;
    ASSERT_EQ(DNSServiceBrowse(&browseRef, 0, kDNSServiceInterfaceIndexAny, "_wardlet._tcp",
                               "local.", onBrowse, &browsed),
              kDNSServiceErr_NoError);
    Ref browse(browseRef, DNSServiceRefDeallocate);

    auto registration = announcer.Register(sample());
    ASSERT_TRUE(registration) << registration.error().message();
    // Makes a condition for serveUntil. event is copied into the inner lambda, since the parameter
    // is a reference and the lambda may outlive what it refers to. The whole list is searched
    // because other events can come before or after the awaited one.
    auto seen = [&](const std::string& event) {
        return [&, event] {
            return std::find(browsed.events.begin(), browsed.events.end(), event) !=
                   browsed.events.end();
        };
    };
    ASSERT_TRUE(serveUntil(browse, seen("+wardlet test")));

    Resolved resolved;
    DNSServiceRef resolveRef = nullptr;
    ASSERT_EQ(DNSServiceResolve(&resolveRef, 0, kDNSServiceInterfaceIndexAny, "wardlet test",
                                "_wardlet._tcp", "local.", onResolve, &resolved),
              kDNSServiceErr_NoError);
    Ref resolve(resolveRef, DNSServiceRefDeallocate);
    ASSERT_TRUE(serveUntil(resolve, [&] { return resolved.done; }));
    EXPECT_EQ(resolved.port, 8553);

    // On the wire, not through avahi's resolver: avahi-daemon 0.8 hands TXT
    // strings to D-Bus clients in reverse order.
    auto reply = (*avahi)->AskMdns(txtQuery("wardlet test"));
    ASSERT_TRUE(reply) << reply.error().message();
    // A search in the raw reply is enough, as the strings of a TXT record are not compressed.
    EXPECT_NE(reply->find(txtRdata(sample().txt)), std::string::npos) << "TXT strings out of order";

    (*registration)->Withdraw();
    EXPECT_TRUE(serveUntil(browse, seen("-wardlet test")));
    (*registration)->Withdraw();  // a second time does nothing
    // onError runs on the registration's thread, so lateErrors is read only after the registration
    // has been withdrawn and destroyed.
    registration->reset();
    EXPECT_TRUE(lateErrors.empty());
}

// Serves lookup's replies until done() holds; false after 10 s.
bool serveLookupUntil(DnssdLookup& lookup, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    pollfd p{lookup.fd(), POLLIN, 0};
    while (!done()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Only a failed Process() ends the wait early. An error inside a reply goes to the
        // callback, and the wait goes on until done() holds or the time is up.
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0 && !lookup.Process()) return false;
    }
    return true;
}

TEST(DnssdLookup, BrowsesResolvesAndAsksAddressesThroughPrivateAvahi) {
    if (auto why = wardlet::testing::PrivateAvahi::Unsupported()) GTEST_SKIP() << *why;
    wardlet::testing::TempDir tmp;
    auto avahi = wardlet::testing::PrivateAvahi::Start(tmp.path(), busSocket());
    ASSERT_TRUE(avahi) << avahi.error().message();

    // Control characters, dots and non-ASCII letters come back as they went.
    ServiceInfo info = sample();
    // A \x escape takes in all hex digits that follow, so each one here is followed by a character
    // that is not one. The bytes c3 a4 are one letter in UTF-8.
    info.name = "odd \x01 n\xc3\xa4me. \\ \"x\"";
    DnssdAnnouncer announcer({});
    auto registration = announcer.Register(info);
    ASSERT_TRUE(registration) << registration.error().message();

    std::vector<BrowseEvent> events;
    auto browse = StartBrowse("_wardlet._tcp", [&](Result<BrowseEvent> e) {
        // ASSERT_TRUE leaves only the lambda. On an error events stays empty, and the wait below
        // fails after its 10 s.
        ASSERT_TRUE(e) << e.error().message();
        events.push_back(*e);
    });
    ASSERT_TRUE(browse) << browse.error().message();
    ASSERT_TRUE(serveLookupUntil(**browse, [&] { return !events.empty(); }));
    EXPECT_TRUE(events[0].added);
    EXPECT_EQ(events[0].service.name, info.name);
    // The type comes back with a final dot although the browse asked without one. The service is
    // passed to StartResolve just as it came.
    EXPECT_EQ(events[0].service.type, "_wardlet._tcp.");

    // The optional tells "no reply yet" from a reply that holds an error: both end up here, and
    // only the second ends the wait.
    std::optional<Result<ResolvedService>> resolved;
    auto resolve = StartResolve(events[0].service, [&](Result<ResolvedService> r) { resolved = r; });
    ASSERT_TRUE(resolve) << resolve.error().message();
    ASSERT_TRUE(serveLookupUntil(**resolve, [&] { return resolved.has_value(); }));
    ASSERT_TRUE(*resolved) << (*resolved).error().message();
    EXPECT_EQ((*resolved)->host, "wardlet-test.local.");
    EXPECT_EQ((*resolved)->port, 8553);

    std::vector<std::string> addresses;
    // The query goes to the interface that the resolve reported, since a .local name holds only on
    // the link where it was found.
    auto query = StartAddressQuery((*resolved)->host, (*resolved)->interfaceIndex,
                                   AddressFamily::v4, [&](Result<std::string> a) {
                                       ASSERT_TRUE(a) << a.error().message();
                                       addresses.push_back(*a);
                                   });
    ASSERT_TRUE(query) << query.error().message();
    ASSERT_TRUE(serveLookupUntil(**query, [&] { return !addresses.empty(); }));
    EXPECT_EQ(addresses[0], "127.0.0.1");

    (*registration)->Withdraw();
    EXPECT_TRUE(serveLookupUntil(**browse, [&] { return events.size() >= 2; }));
    EXPECT_FALSE(events.back().added);
}

TEST(DnssdLookup, BrowseFailsAtOnceWithoutDaemon) {
    busSocket();
    // The callback can be empty because the start call itself is expected to fail, so there is no
    // look-up to serve.
    auto browse = StartBrowse("_wardlet._tcp", [](Result<BrowseEvent>) {});
    ASSERT_FALSE(browse);
    EXPECT_THAT(browse.error().message(), StartsWith("DNSServiceBrowse: error -65537"));
}

TEST(FakeServiceAnnouncer, RecordsRegistrationsWithdrawalsAndFailures) {
    testing::FakeServiceAnnouncer fake;
    ServiceInfo other = sample();
    other.name = "other";

    auto first = fake.Register(sample());
    auto second = fake.Register(other);
    ASSERT_TRUE(first && second);
    (*first)->Withdraw();
    auto records = fake.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].info, sample());
    EXPECT_TRUE(records[0].withdrawn);
    EXPECT_EQ(records[1].info, other);
    EXPECT_FALSE(records[1].withdrawn);
    // Destroying a registration counts as withdrawing it, even without a call to Withdraw().
    second->reset();
    EXPECT_TRUE(fake.records()[1].withdrawn);

    fake.FailWith(Error("no daemon"));
    auto refused = fake.Register(sample());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no daemon");
    fake.FailWith(std::nullopt);
    EXPECT_TRUE(fake.Register(sample()));
    // Two registrations from before and the one just made; the refused one left no record.
    EXPECT_EQ(fake.records().size(), 3u);
}

}  // namespace
}  // namespace wardlet::platform
