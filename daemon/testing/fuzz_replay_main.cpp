// Driver for a fuzz target (LLVMFuzzerTestOneInput) in builds without libFuzzer.
//
//   <target> PATH...                   runs every file once (a folder: its files, sorted)
//   <target> -mutate SECONDS PATH...   then mutates those inputs for that long, seed fixed
//
// A crash, trap or sanitizer report ends the process; in the mutation loop the input
// being run is first written to ./crash-<target>, so it can join the corpus as a
// regression seed. An input running for over 10 s is treated the same way.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present when a sanitizer runtime is linked in (dev and tsan builds), absent otherwise.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

using Input = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The input being run and where it goes if it fails; read by the death handlers.
const Input* current = nullptr;
std::string crashPath;

void saveCurrent() {
    if (current == nullptr || crashPath.empty()) return;
    if (std::FILE* f = std::fopen(crashPath.c_str(), "wb")) {
        std::fwrite(current->data(), 1, current->size(), f);
        std::fclose(f);
        std::fprintf(stderr, "fuzz: failing input written to %s\n", crashPath.c_str());
    }
}

void onSignal(int sig) {
    saveCurrent();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void run(const Input& in) {
    current = &in;
    alarm(10);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    alarm(0);
    current = nullptr;
}

bool load(const fs::path& p, std::vector<Input>& out) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(p, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const auto& f : files)
            if (!load(f, out)) return false;
        return !files.empty();
    }
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// One random edit of the kinds that find parser bugs: bit flips, interesting bytes,
// inserted and removed runs, copied runs, and splices with another input.
void mutate(Input& in, const std::vector<Input>& pool, std::mt19937_64& rng) {
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    static constexpr std::uint8_t kInteresting[] = {0, 1, 0x7f, 0x80, 0xff, 0xc0, '"', '\\', '[',
                                                    '{', ']', '}', ',', ':', '\n', '.', '*', '/'};
    switch (rng() % 7) {
    case 0:
        if (!in.empty()) in[pick(in.size())] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
    case 1:
        if (!in.empty()) in[pick(in.size())] = kInteresting[pick(std::size(kInteresting))];
        break;
    case 2:
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)),
                  kInteresting[pick(std::size(kInteresting))]);
        break;
    case 3:
        if (!in.empty()) {
            std::size_t at = pick(in.size());
            std::size_t n = 1 + pick(std::min<std::size_t>(16, in.size() - at));
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(at),
                     in.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
    case 4:
        if (!in.empty() && in.size() < 65536) {
            std::size_t at = pick(in.size());
            std::size_t n = 1 + pick(std::min<std::size_t>(64, in.size() - at));
            Input run(in.begin() + static_cast<std::ptrdiff_t>(at),
                      in.begin() + static_cast<std::ptrdiff_t>(at + n));
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(pick(in.size() + 1)), run.begin(),
                      run.end());
        }
        break;
    case 5:
        if (!in.empty()) in[pick(in.size())] = static_cast<std::uint8_t>(rng());
        break;
    default: {
        const Input& other = pool[pick(pool.size())];
        std::size_t keep = pick(in.size() + 1);
        std::size_t from = pick(other.size() + 1);
        in.resize(keep);
        in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        break;
    }
    }
    if (in.size() > (1u << 20)) in.resize(1u << 20);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    long seconds = 0;
    if (argc > 2 && std::strcmp(argv[1], "-mutate") == 0) {
        seconds = std::strtol(argv[2], nullptr, 10);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: %s [-mutate SECONDS] PATH...\n", argv[0]);
        return 2;
    }
    std::vector<Input> pool;
    for (int i = first; i < argc; ++i) {
        if (!load(argv[i], pool)) {
            std::fprintf(stderr, "fuzz: no inputs at %s\n", argv[i]);
            return 2;
        }
    }
    if (seconds > 0) crashPath = "crash-" + fs::path(argv[0]).filename().string();
    if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(saveCurrent);
    std::signal(SIGALRM, onSignal);
    std::signal(SIGSEGV, onSignal);
    std::signal(SIGILL, onSignal);
    std::signal(SIGABRT, onSignal);

    for (const Input& in : pool) run(in);
    std::printf("fuzz: %zu inputs replayed\n", pool.size());
    if (seconds <= 0) return 0;

    std::mt19937_64 rng(20261226);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint64_t runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int batch = 0; batch < 256; ++batch, ++runs) {
            Input in = pool[rng() % pool.size()];
            for (int edits = 1 + static_cast<int>(rng() % 8); edits > 0; --edits) mutate(in, pool, rng);
            run(in);
        }
    }
    std::printf("fuzz: %llu mutated inputs run\n", static_cast<unsigned long long>(runs));
    return 0;
}
