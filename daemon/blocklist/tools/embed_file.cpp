// Build-time tool: turns a data file into a C++ source holding its bytes, so the
// daemon carries the file without reading anything at run time.
//
//   embed_file <input> <output.cpp> <symbol> [--gzip]
//
// With --gzip the bytes are compressed first (level 9, no file name and no time
// stamp in the header, so the output is the same on every build).
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace {

bool gzip(const std::string& in, std::string& out) {
    z_stream zs{};
    // 15 window bits plus 16 selects the gzip wrapper.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&zs, in.size()) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5 || (argc == 5 && std::string_view(argv[4]) != "--gzip")) {
        std::fprintf(stderr, "usage: embed_file <input> <output.cpp> <symbol> [--gzip]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "embed_file: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (argc == 5) {
        std::string packed;
        if (!gzip(data, packed)) {
            std::fprintf(stderr, "embed_file: gzip failed\n");
            return 1;
        }
        data = std::move(packed);
    }

    std::ostringstream src;
    std::string_view symbol = argv[3];
    src << "// Generated at build time; do not edit.\n#include <cstddef>\n\n"
        << "namespace wardlet::blocklist::embedded {\n\n"
        << "extern const unsigned char " << symbol << "[];\n"
        << "extern const std::size_t " << symbol << "Size;\n\n"
        << "alignas(16) const unsigned char " << symbol << "[] = {";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % 16 == 0) src << "\n   ";
        src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(data[i])) << ',';
    }
    // A trailing zero keeps the array non-empty for an empty input.
    src << "\n    0};\n"
        << "const std::size_t " << symbol << "Size = " << data.size() << ";\n\n"
        << "}  // namespace wardlet::blocklist::embedded\n";

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out) {
        std::fprintf(stderr, "embed_file: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
