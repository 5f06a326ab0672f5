/*
 * Stores settings as text by key, and keeps the upstream list as one JSON array under a single
 * key. Reads as well as writes go through WithWriter. The random hex helpers stand apart from the
 * settings and only supply ids and similar strings.
 */
#include <openssl/rand.h>

#include "base/json.hpp"
#include "store/store.hpp"

namespace wardlet::store {

namespace {
constexpr std::string_view kUpstreamsKey = "upstreams";
}

// Gives 2n lowercase digits for n bytes, high half first: byte 0xAF becomes "af".
Result<std::string> randomHex(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    // RAND_bytes returns 1 only on success; on any other result the buffer must not be used.
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
        return fail("random source failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

Result<std::string> newID() { return randomHex(8); }

Result<std::string> Store::Setting(std::string_view key) {
    return WithWriter([&](sqlite::Db& db) -> Result<std::string> {
        auto stmt = db.Prepare("SELECT v FROM settings WHERE k=?");
        if (!stmt) return fail(stmt.error());
        stmt->Bind(1, key);
        auto row = stmt->Step();
        if (!row) return fail(row.error());
        // A missing key reads as an empty string, so callers cannot tell it from a stored empty
        // value.
        return *row ? stmt->Text(0) : std::string();
    });
}

Status Store::SetSetting(std::string_view key, std::string_view value) {
    return WithWriter([&](sqlite::Db& db) -> Status {
        auto stmt = db.Prepare(
            "INSERT INTO settings(k, v) VALUES(?, ?) ON CONFLICT(k) DO UPDATE SET v=excluded.v");
        if (!stmt) return fail(stmt.error());
        return stmt->BindAll(key, value).Run();
    });
}

Status Store::DeleteSetting(std::string_view key) {
    return WithWriter([&](sqlite::Db& db) -> Status {
        auto stmt = db.Prepare("DELETE FROM settings WHERE k=?");
        if (!stmt) return fail(stmt.error());
        return stmt->Bind(1, key).Run();
    });
}

Result<SavedUpstreams> Store::Upstreams() {
    auto text = Setting(kUpstreamsKey);
    if (!text) return fail(text.error());
    // No stored value gives Saved = false. A stored "[]" or "null" gives Saved = true with an
    // empty list, so saving an empty list differs from ClearUpstreams.
    if (text->empty()) return SavedUpstreams{};
    auto json = base::parseJson(*text);
    if (!json) return fail(json.error());
    SavedUpstreams saved{.Saved = true};
    if (json->is_null()) return saved;
    if (!json->is_array()) return fail("saved upstreams: not a JSON array");
    for (const auto& item : *json) {
        if (!item.is_string()) return fail("saved upstreams: not a JSON array of strings");
        saved.List.push_back(item.get<std::string>());
    }
    return saved;
}

Status Store::SetUpstreams(const std::vector<std::string>& list) {
    return SetSetting(kUpstreamsKey, base::dumpJson(base::Json(list)));
}

Status Store::ClearUpstreams() { return DeleteSetting(kUpstreamsKey); }

}  // namespace wardlet::store
