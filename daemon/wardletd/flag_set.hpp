#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace wardlet::wardletd {

// Command-line flags in the familiar single-dash form: "-name value",
// "-name=value" (two dashes work too), booleans alone mean true and take a
// value only after "=", and "--" ends the flags. Each flag writes straight into
// a variable owned by the caller.
class FlagSet {
  public:
    explicit FlagSet(std::string program) : program_(std::move(program)) {}
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    void String(std::string* target, std::string name, std::string def, std::string help);
    void Bool(bool* target, std::string name, bool def, std::string help);
    void Int(std::int64_t* target, std::string name, std::int64_t def, std::string help);
    void Duration(std::chrono::nanoseconds* target, std::string name, std::chrono::nanoseconds def,
                  std::string help);

    bool Has(std::string_view name) const { return find(name) != nullptr; }

    // Sets a flag from text with the command line's rules. The error is the
    // value parser's own ("parse error") or "no such flag -name".
    Status Set(std::string_view name, std::string_view value);

    // What parsing the command line ended with.
    struct Parsed {
        enum class Outcome { Ok, Help, Error } outcome = Outcome::Ok;
        std::string error;              // Error: the parser's message
        std::set<std::string> given;    // flags present on the command line
        std::vector<std::string> rest;  // arguments after the flags
    };
    // Sets the flags of args (without the program name), stopping at the first
    // argument that is not a flag; "-h" and "-help" ask for the usage listing.
    Parsed Parse(const std::vector<std::string>& args);

    // "Usage of <program>:" and every flag sorted by name with its help text
    // and, when it is not the zero value, its default.
    std::string Usage() const;

  private:
    using Target = std::variant<std::string*, bool*, std::int64_t*, std::chrono::nanoseconds*>;
    struct Flag {
        std::string name;
        std::string help;
        std::string defText;  // the default as the value parser would print it
        Target target;
    };

    void add(Flag flag);
    const Flag* find(std::string_view name) const;
    static Status setValue(const Flag& flag, std::string_view value);
    static bool isBool(const Flag& flag) { return std::holds_alternative<bool*>(flag.target); }

    std::string program_;
    std::vector<Flag> flags_;
};

}  // namespace wardlet::wardletd
