/*
 * Brings raw names to one comparable form and decides from it which registrable domain a name has
 * and whether it is exempt from scoring. The functions taking a std::string_view called normal
 * expect text already trimmed and lower-cased; the other entry points build a NormalName first and
 * pass on its view. Apexes are views into the argument, so ExtractApex copies the result before
 * its NormalName is destroyed.
 */
#include "intel/names.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "intel/tables.hpp"

namespace wardlet::intel {
namespace {

std::string_view trimmedOneDot(std::string_view raw) {
    std::string_view s = base::trim(raw);
    // Only one dot goes: "a.com.." keeps a dot and so ends in an empty label.
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when the name holds an underscore label and every such label names a
// well-known service; any other underscore label is scored like any name.
bool isServiceName(std::string_view normal) {
    if (normal.find('_') == std::string_view::npos) return false;
    bool service = false;
    std::size_t start = 0;
    // After a trailing dot start equals normal.size(), which substr accepts and answers with an
    // empty label.
    while (start <= normal.size()) {
        std::size_t dot = normal.find('.', start);
        std::size_t end = dot == std::string_view::npos ? normal.size() : dot;
        std::string_view label = normal.substr(start, end - start);
        if (!label.empty() && label.front() == '_') {
            if (!tables::serviceLabels().contains(label)) return false;
            service = true;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return service;
}

}  // namespace

NormalName::NormalName(std::string_view raw) {
    std::string_view s = trimmedOneDot(raw);
    char* out = buf_.data();
    if (s.size() > buf_.size()) {
        heap_.resize(s.size());
        out = heap_.data();
    }
    std::ranges::transform(s, out, lower);
    view_ = std::string_view(out, s.size());
}

std::string NormalizeName(std::string_view name) { return std::string(NormalName(name).view()); }

std::string_view apexOf(std::string_view normal) {
    std::size_t last = normal.rfind('.');
    // With the only dot at 0, last - 1 would wrap to npos and the next search would cover the
    // whole name again.
    if (last == std::string_view::npos || last == 0) return normal;
    std::size_t second = normal.rfind('.', last - 1);
    if (second == std::string_view::npos) return normal;
    if (!tables::twoPartSuffixes().contains(normal.substr(second + 1)))
        return normal.substr(second + 1);
    if (second == 0) return normal;
    std::size_t third = normal.rfind('.', second - 1);
    return third == std::string_view::npos ? normal : normal.substr(third + 1);
}

bool trustedOrLocal(std::string_view normal, std::string_view apex) {
    // Past this test the name holds a dot, so it is not empty and back() below is defined.
    if (normal.find('.') == std::string_view::npos) return true;
    if (isServiceName(normal)) return true;
    // The last byte first: most names end in none of the suffixes' last bytes.
    for (std::string_view suffix : tables::localSuffixes())
        if (normal.back() == suffix.back() && normal.ends_with(suffix)) return true;
    return tables::trustedApexes().contains(apex);
}

std::string ExtractApex(std::string_view name) {
    NormalName n(name);
    return std::string(apexOf(n.view()));
}

bool IsTrustedOrLocal(std::string_view name) {
    NormalName n(name);
    return trustedOrLocal(n.view(), apexOf(n.view()));
}

}  // namespace wardlet::intel
