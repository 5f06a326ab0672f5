// Fuzz target over config.json: the input is written to a file that applyConfig reads
// onto a fresh set of the daemon's flags. It applies keys or returns an error.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "testing/temp_dir.hpp"
#include "wardletd/config_file.hpp"
#include "wardletd/env_defaults.hpp"
#include "wardletd/flags.hpp"
#include "testing/fuzz_check.hpp"

using namespace wardlet::wardletd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const wardlet::testing::TempDir dir;
    const std::string path = (dir / "config.json").string();
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        wardlet::testing::fuzzCheck(static_cast<bool>(f));
    }
    Flags flags;
    FlagSet fs("wardletd");
    defineFlags(fs, flags, EnvDefaults([](std::string_view) { return std::string(); }), "host");
    auto keys = applyConfig(fs, {}, path, 1000, [](std::string_view) {});
    if (!keys) wardlet::testing::fuzzCheck(!keys.error().message().empty());
    return 0;
}
