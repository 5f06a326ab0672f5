// Leaves one blocklist in a data directory's database: the URL given. The
// daemon benchmark points a fresh wardletd at its own list server this way,
// through the store's own operations, so it follows any schema change.
#include <cstdio>

#include "store/store.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR LIST_URL\n", argv[0]);
        return 2;
    }
    auto fail = [](const char* what, const wardlet::Error& e) {
        std::fprintf(stderr, "seed_lists: %s: %s\n", what, e.message().c_str());
        return 1;
    };
    auto st = wardlet::store::Store::Open(argv[1]);
    if (!st) return fail("open", st.error());
    auto& store = **st;
    auto lists = store.Lists();
    if (!lists) return fail("lists", lists.error());
    for (const auto& l : *lists) {
        if (auto done = store.DeleteList(l.ID); !done) return fail("delete list", done.error());
    }
    if (auto done = store.AddList(argv[2]); !done) return fail("add list", done.error());
    if (auto done = store.Close(); !done) return fail("close", done.error());
    return 0;
}
