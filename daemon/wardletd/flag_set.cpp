/*
 * Keeps a list of named flags, each bound to a variable owned by the caller, and fills those
 * variables from command-line arguments. Defining a flag writes its default to the variable at
 * once; Parse and Set later overwrite it through setValue, which picks the parser from the type of
 * the target pointer. Flags must be defined before Parse, and their targets must stay alive as
 * long as values may be set. Usage prints the defaults as they were at definition, not the current
 * values.
 */
#include "wardletd/flag_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

#include "base/duration.hpp"
#include "base/strings.hpp"
#include "wardletd/number_text.hpp"

namespace wardlet::wardletd {
namespace {

// Merges several lambdas into one callable, so that std::visit selects the one whose parameter
// matches the pointer type held in target. A new target type needs a lambda in each visit.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

}  // namespace

void FlagSet::add(Flag flag) {
    // Checked only in builds with assertions. find returns the first match, so a second flag of
    // the same name could never be set.
    assert(!Has(flag.name));
    flags_.push_back(std::move(flag));
}

void FlagSet::String(std::string* target, std::string name, std::string def, std::string help) {
    *target = def;
    // def is moved here, so the target has to be assigned first.
    add({std::move(name), std::move(help), std::move(def), target});
}

void FlagSet::Bool(bool* target, std::string name, bool def, std::string help) {
    *target = def;
    add({std::move(name), std::move(help), def ? "true" : "false", target});
}

void FlagSet::Int(std::int64_t* target, std::string name, std::int64_t def, std::string help) {
    *target = def;
    add({std::move(name), std::move(help), std::to_string(def), target});
}

void FlagSet::Duration(std::chrono::nanoseconds* target, std::string name,
                       std::chrono::nanoseconds def, std::string help) {
    *target = def;
    add({std::move(name), std::move(help), base::formatDuration(def), target});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
    for (const auto& f : flags_)
        if (f.name == name) return &f;
    return nullptr;
}

// Parses before it assigns, so a value that is refused leaves the target as it was.
Status FlagSet::setValue(const Flag& flag, std::string_view value) {
    return std::visit(Overload{
                          [&](std::string* t) -> Status {
                              *t = std::string(value);
                              return {};
                          },
                          [&](bool* t) -> Status {
                              auto v = parseBoolText(value);
                              if (!v) return fail(v.error());
                              *t = *v;
                              return {};
                          },
                          [&](std::int64_t* t) -> Status {
                              auto v = parseIntLiteral(value);
                              if (!v) return fail(v.error());
                              *t = *v;
                              return {};
                          },
                          [&](std::chrono::nanoseconds* t) -> Status {
                              // Negative durations are accepted here, unlike in
                              // EnvDefaults::envDuration.
                              if (auto v = base::parseDuration(value)) {
                                  *t = *v;
                                  return {};
                              }
                              return fail("parse error");
                          },
                      },
                      flag.target);
}

Status FlagSet::Set(std::string_view name, std::string_view value) {
    const Flag* flag = find(name);
    if (flag == nullptr) return fail(fmt::format("no such flag -{}", name));
    return setValue(*flag, value);
}

// Values are stored as the arguments are read, so a repeated flag keeps its last value, and an
// error leaves the flags before it already set. rest is filled only when parsing succeeds.
FlagSet::Parsed FlagSet::Parse(const std::vector<std::string>& args) {
    Parsed p;
    auto failWith = [&](std::string message) {
        p.outcome = Parsed::Outcome::Error;
        p.error = std::move(message);
        return p;
    };
    std::size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // Also stops at an empty argument and at a lone "-". i is not advanced, so the argument
        // becomes the first entry of rest.
        if (arg.size() < 2 || arg[0] != '-') break;  // not a flag: the flags end here
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) {  // "--" ends the flags and is consumed
                ++i;
                break;
            }
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        // Refuses "---x", "-=x" and "--=x".
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return failWith(fmt::format("bad flag syntax: {}", arg));
        // From here on i points past the flag itself, at what may be its value.
        ++i;
        std::string_view value;
        bool hasValue = false;
        // Splits at the first '=' only, so "-name=a=b" gives the value "a=b".
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        const Flag* flag = find(name);
        if (flag == nullptr) {
            // Reached only when no flag of that name is defined, so a program can define its own
            // -h or -help.
            if (name == "help" || name == "h") {
                p.outcome = Parsed::Outcome::Help;
                return p;
            }
            return failWith(fmt::format("flag provided but not defined: -{}", name));
        }
        // A boolean never takes the next argument as its value. "-pf false" sets pf to true, and
        // "false" then ends the flags; turning it off needs "-pf=false".
        if (isBool(*flag)) {
            if (!hasValue) value = "true";
            if (auto st = setValue(*flag, value); !st)
                return failWith(fmt::format("invalid boolean value {} for -{}: {}",
                                            base::quote(value), name, st.error().message()));
        } else {
            if (!hasValue) {
                if (i >= args.size())
                    return failWith(fmt::format("flag needs an argument: -{}", name));
                // The next argument is taken whatever it looks like, so "-rate-limit-qps -1"
                // passes -1 even though it starts with a dash.
                value = args[i++];
            }
            if (auto st = setValue(*flag, value); !st)
                return failWith(fmt::format("invalid value {} for flag -{}: {}", base::quote(value),
                                            name, st.error().message()));
        }
        // Recorded only once the value is stored, which lets a caller tell a flag set to its
        // default from one that was not given.
        p.given.insert(flag->name);
    }
    p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return p;
}

std::string FlagSet::Usage() const {
    // Sorts pointers, so flags_ itself keeps the order of definition.
    std::vector<const Flag*> sorted;
    for (const auto& f : flags_) sorted.push_back(&f);
    std::sort(sorted.begin(), sorted.end(),
              [](const Flag* a, const Flag* b) { return a->name < b->name; });

    std::string out = fmt::format("Usage of {}:\n", program_);
    for (const Flag* f : sorted) {
        // zero is the default text that is not worth printing for the type: an int flag with
        // default 0 shows no default, one with 150 shows "(default 150)".
        auto [typeName, zero] =
            std::visit(Overload{
                           [](std::string*) {
                               return std::pair<const char*, const char*>{"string", ""};
                           },
                           [](bool*) {
                               return std::pair<const char*, const char*>{"", "false"};
                           },
                           [](std::int64_t*) {
                               return std::pair<const char*, const char*>{"int", "0"};
                           },
                           [](std::chrono::nanoseconds*) {
                               return std::pair<const char*, const char*>{"duration", "0s"};
                           },
                       },
                       f->target);
        // For a boolean named v this is "  -v", 4 characters, which is the longest line that still
        // takes its help after a tab.
        std::string line = "  -" + f->name;
        if (*typeName != '\0') line += fmt::format(" {}", typeName);
        // A one-letter boolean fits its help on the same line.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        std::string help = f->help;
        // Indents the further lines of the help. The replacement is 6 characters long and starts
        // with a newline itself, so the search must step over all of it or it would find the same
        // newline forever.
        for (std::size_t pos = 0; (pos = help.find('\n', pos)) != std::string::npos; pos += 6)
            help.replace(pos, 1, "\n    \t");
        line += help;
        if (f->defText != zero) {
            // String defaults are quoted so that blanks in them can be seen.
            bool isString = std::holds_alternative<std::string*>(f->target);
            line += fmt::format(" (default {})", isString ? base::quote(f->defText) : f->defText);
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace wardlet::wardletd
