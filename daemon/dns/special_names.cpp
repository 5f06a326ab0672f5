#include "dns/special_names.hpp"

#include <algorithm>
#include <array>

#include "base/strings.hpp"

namespace wardlet::dns {

namespace {

// The browsers' DNS-over-HTTPS canary and the private relay's two checks.
constexpr std::array<std::string_view, 3> kCanary = {
    "use-application-dns.net",
    "mask.icloud.com",
    "mask-h2.icloud.com",
};

constexpr std::array<std::string_view, 28> kCaptiveExact = {
    // Apple's probe and its legacy probe domains.
    "captive.apple.com",
    "appleiphonecell.com", "www.appleiphonecell.com",
    "itools.info", "www.itools.info",
    "ibook.info", "www.ibook.info",
    "airport.us", "www.airport.us",
    "thinkdifferent.us", "www.thinkdifferent.us",
    // Android and Google connectivity checks.
    "connectivitycheck.gstatic.com", "connectivitycheck.android.com",
    "clients1.google.com", "clients3.google.com",
    // Microsoft network status.
    "msftconnecttest.com", "www.msftconnecttest.com", "ipv6.msftconnecttest.com",
    "msftncsi.com", "www.msftncsi.com",
    // A browser, two desktops, a plain-HTTP test site.
    "detectportal.firefox.com",
    "nmcheck.gnome.org", "networkcheck.kde.org",
    "neverssl.com", "www.neverssl.com",
    // An enterprise Wi-Fi vendor's captive login, and the generic portal name.
    "securelogin.arubanetworks.com", "captiveportal-login.arubanetworks.com",
    "captive.portal",
};

constexpr std::array<std::string_view, 3> kCaptiveSuffixes = {
    ".captive.apple.com",
    ".msftconnecttest.com",
    ".captive.portal",
};

bool contains(auto const& set, std::string_view n) { return std::find(set.begin(), set.end(), n) != set.end(); }

}  // namespace

bool isCanaryName(std::string_view workingName) { return contains(kCanary, workingName); }

bool isCaptiveWorkingName(std::string_view n) {
    if (n.empty()) return false;
    if (contains(kCaptiveExact, n)) return true;
    return std::any_of(kCaptiveSuffixes.begin(), kCaptiveSuffixes.end(),
                       [&](std::string_view s) { return n.ends_with(s); });
}

bool IsCaptivePortalDomain(std::string_view name) {
    std::string n = base::toLower(base::trim(name));
    if (n.ends_with('.')) n.pop_back();
    return isCaptiveWorkingName(n);
}

}  // namespace wardlet::dns
