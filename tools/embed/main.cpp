// Build-time tool: turns data files into C++ sources holding their bytes, so
// the daemon carries them without reading anything at run time.
//
//   embed file <input> <output.cpp> <namespace> <symbol> [--gzip]
//     const unsigned char <symbol>[] and const std::size_t <symbol>Size: the
//     file's bytes, gzip-compressed first with --gzip (a zero byte follows,
//     not counted in the size).
//   embed tree <folder> <output.cpp> <namespace> <function>
//     const base::FileTree& <function>(): every regular file below the folder
//     (names starting with a dot left out), sorted by path, each with its
//     content type, gzip form and entity tags, as constant data.
//
// The output depends on nothing but the input bytes and names, so builds are
// reproducible.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "content.hpp"
#include "literal.hpp"

namespace fs = std::filesystem;
using wardlet::embed::writeStringLiteral;

namespace {

std::optional<std::string> readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

bool writeAll(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

int complain(const std::string& message) {
    std::fprintf(stderr, "embed: %s\n", message.c_str());
    return 1;
}

constexpr std::string_view kBanner = "// Generated at build time; do not edit.\n";

std::optional<std::string> fileSource(const fs::path& input, std::string_view ns,
                                      std::string_view symbol, bool compress) {
    auto data = readAll(input);
    if (!data) return std::nullopt;
    if (compress) {
        auto packed = wardlet::embed::gzip(*data);
        if (!packed) return std::nullopt;
        data = std::move(packed);
    }
    std::ostringstream src;
    src << kBanner << "#include <cstddef>\n\nnamespace " << ns << " {\n\n"
        << "extern const unsigned char " << symbol << "[];\n"
        << "extern const std::size_t " << symbol << "Size;\n\n"
        << "alignas(16) const unsigned char " << symbol << "[] =\n    ";
    writeStringLiteral(src, *data, "    ");
    src << ";\nconst std::size_t " << symbol << "Size = " << data->size() << ";\n\n"
        << "}  // namespace " << ns << "\n";
    return src.str();
}

bool hidden(const fs::path& relative) {
    for (const fs::path& part : relative) {
        if (part.native().starts_with('.')) return true;
    }
    return false;
}

struct Entry {
    std::string path;  // "/assets/app.js"
    fs::path file;
};

// The folder's files in path order, which the tree's look-up relies on.
std::optional<std::vector<Entry>> listTree(const fs::path& root) {
    std::error_code ec;
    std::vector<Entry> entries;
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        fs::path relative = it->path().lexically_relative(root);
        if (hidden(relative)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec))
            entries.push_back({"/" + relative.generic_string(), it->path()});
    }
    if (ec) return std::nullopt;
    std::ranges::sort(entries, {}, &Entry::path);
    return entries;
}

void writeField(std::ostream& src, std::string_view name, std::string_view bytes) {
    src << "        ." << name << " = ";
    writeStringLiteral(src, bytes, "            ");
    src << "sv,\n";
}

std::optional<std::string> treeSource(const fs::path& root, std::string_view ns,
                                      std::string_view function, std::string& error) {
    auto entries = listTree(root);
    if (!entries) {
        error = "cannot list " + root.string();
        return std::nullopt;
    }
    if (entries->empty()) {
        error = "no files in " + root.string();
        return std::nullopt;
    }
    std::ostringstream src;
    src << kBanner << "#include <algorithm>\n#include <functional>\n#include <string_view>\n\n"
        << "#include \"base/file_tree.hpp\"\n\n"
        << "namespace " << ns << " {\nnamespace {\n\n"
        << "using namespace std::string_view_literals;\n"
        << "using ::wardlet::base::EmbeddedFile;\n\n"
        << "constexpr EmbeddedFile kFiles[] = {\n";
    for (const Entry& e : *entries) {
        auto bytes = readAll(e.file);
        if (!bytes) {
            error = "cannot read " + e.file.string();
            return std::nullopt;
        }
        auto packed = wardlet::embed::gzip(*bytes);
        if (!packed) {
            error = "gzip failed for " + e.file.string();
            return std::nullopt;
        }
        // Already compressed formats (images, fonts) and tiny files gain
        // nothing; they are kept in one form only.
        bool worthIt = packed->size() < bytes->size();
        src << "    {\n";
        writeField(src, "path", e.path);
        writeField(src, "contentType", wardlet::embed::contentType(e.path));
        writeField(src, "bytes", *bytes);
        writeField(src, "gzip", worthIt ? *packed : std::string());
        writeField(src, "etag", wardlet::embed::entityTag(*bytes));
        writeField(src, "gzipEtag",
                   worthIt ? wardlet::embed::entityTag(*bytes, "-gz") : std::string());
        src << "    },\n";
    }
    src << "};\n\n"
        << "static_assert(std::ranges::adjacent_find(kFiles, std::ranges::greater_equal{}, "
           "&EmbeddedFile::path) ==\n"
        << "                  std::ranges::end(kFiles),\n"
        << "              \"paths are sorted and unique\");\n\n"
        << "constexpr ::wardlet::base::FileTree kTree{kFiles};\n\n"
        << "}  // namespace\n\n"
        << "const ::wardlet::base::FileTree& " << function << "() { return kTree; }\n\n"
        << "}  // namespace " << ns << "\n";
    return src.str();
}

constexpr const char* kUsage =
    "usage: embed file <input> <output.cpp> <namespace> <symbol> [--gzip]\n"
    "       embed tree <folder> <output.cpp> <namespace> <function>\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::optional<std::string> source;
    std::string error;
    if (args.size() >= 5 && args[0] == "file" &&
        (args.size() == 5 || (args.size() == 6 && args[5] == "--gzip"))) {
        source = fileSource(args[1], args[3], args[4], args.size() == 6);
        if (!source) error = "cannot embed " + std::string(args[1]);
    } else if (args.size() == 5 && args[0] == "tree") {
        source = treeSource(args[1], args[3], args[4], error);
    } else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!source) return complain(error);
    if (!writeAll(fs::path(args[2]), *source))
        return complain("cannot write " + std::string(args[2]));
    return 0;
}
