/*
 * Turns the text of one allow or deny rule into a ParsedRule. ParseRule tries the forms in a fixed
 * order: text between slashes is a regex, text with a star a wildcard, the rest an exact name.
 * Regexes leave before the trailing dot is dropped and the text lowered, so they are stored as
 * typed.
 */
#include "blocklist/rule.hpp"

#include <algorithm>

#include "base/strings.hpp"

namespace wardlet::blocklist {
namespace {

// A bad expression still yields an object, so a caller passing free text must check ok().
std::shared_ptr<const RE2> compile(const std::string& expr) {
    RE2::Options opts;
    opts.set_log_errors(false);
    return std::make_shared<const RE2>(expr, opts);
}

bool isWildcardChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '*';
}

std::string quoteMeta(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

constexpr const char* kExactMessage = "enter a domain like example.com, a wildcard like *.example.com, or a /regex/";

// NUL, line breaks and the other control bytes: a stored rule holding one
// would reach log lines, exports and the dashboard as it is.
bool hasControl(std::string_view s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control bytes.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

Result<ParsedRule> ParseRule(std::string_view text) {
    std::string_view t = base::trim(text);
    if (t.empty() || t.size() > 256) return fail("rule must be 1-256 characters");
    if (hasControl(t)) return fail(kExactMessage);

    // At least three bytes, so "//" is no empty regex; it falls through and is refused for its
    // slash.
    if (t.size() >= 3 && t.front() == '/' && t.back() == '/') {
        auto re = compile("(?i)" + std::string(t.substr(1, t.size() - 2)));
        if (!re->ok()) return fail("invalid regex: " + re->error());
        return ParsedRule{std::string(t), RuleKind::Regex, std::move(re)};
    }

    if (t.ends_with('.')) t.remove_suffix(1);
    // "." alone names nothing once its dot is gone.
    if (t.empty()) return fail("rule must be 1-256 characters");
    std::string norm = base::toLower(t);

    if (norm.find('*') != std::string::npos) {
        if (!std::all_of(norm.begin(), norm.end(), isWildcardChar)) {
            return fail(
                "wildcards may only contain letters, digits, - . _ and *; wrap regexes in "
                "/slashes/");
        }
        // PatternSet recognises wildcards by exactly this prefix. "*.example.com" becomes
        // "^(?:.*\.)?.*\.example\.com$".
        std::string expr = "^(?:.*\\.)?";
        std::size_t start = 0;
        for (;;) {
            std::size_t star = norm.find('*', start);
            // After the last star the count is huge, and substr cuts it to the rest of the text.
            expr += quoteMeta(std::string_view(norm).substr(start, star - start));
            if (star == std::string::npos) break;
            expr += ".*";
            start = star + 1;
        }
        expr += '$';
        return ParsedRule{std::move(norm), RuleKind::Wildcard, compile(expr)};
    }

    if (norm.find_first_of(" /:\\") != std::string::npos) {
        return fail(kExactMessage);
    }
    // The null expression marks a rule that is compared as a name, not matched as a pattern.
    return ParsedRule{std::move(norm), RuleKind::Exact, nullptr};
}

}  // namespace wardlet::blocklist
