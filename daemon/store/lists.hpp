#pragma once

// Records of the blocklist sources and the catalog categories kept in the
// main database (the operations are members of Store, in lists.cpp).

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/tx.hpp"

namespace wardlet::store {

// One row of `lists`: a user list (empty Category) or a list of a category.
struct List {
    std::int64_t ID = 0;
    std::string URL;
    bool Enabled = false;
    std::int64_t Count = 0;    // domains loaded at the last refresh
    std::int64_t Updated = 0;  // Unix seconds of the last refresh result; 0 = never
    std::string Error;         // last refresh error
    std::string Category;      // owning category's id; empty for a user list
    std::string ETag;          // of the last download; never written to JSON
    std::string LastModified;  // of the last download; never written to JSON

    friend bool operator==(const List&, const List&) = default;
};

// The merged state of one category: its scope row, its client rows and its
// lists.
struct CategoryState {
    std::string ID;
    bool Enabled = false;
    bool Global = true;
    std::vector<std::string> Clients;  // ascending
    std::int64_t Count = 0;            // sum over the enabled lists
    std::int64_t Updated = 0;          // largest over all its lists
    std::string Error;                 // of the enabled list with the lowest id that has one
    std::vector<std::int64_t>
        ListIDs;  // ids of its enabled lists, ascending; never written to JSON

    friend bool operator==(const CategoryState&, const CategoryState&) = default;
};

// Keyed by category id, in ascending order (the JSON form is compared as
// text, so the order is fixed).
using CategoryStateMap = std::map<std::string, CategoryState, std::less<>>;

// "id", "url", "enabled", "count", "updated", "error", and "category" only
// when set.
base::OrderedJson toJson(const List& l);
base::OrderedJson toJson(const std::vector<List>& lists);
// "id", "enabled", "global", "clients" ([] when none), "count", "updated",
// "error".
base::OrderedJson toJson(const CategoryState& c);
// An object from category id to state, keys ascending.
base::OrderedJson toJson(const CategoryStateMap& states);

// Aligns the lists of category id with its feed URLs inside tx: each URL is
// inserted as a list of the category with the enabled flag, or, when it is
// already the category's, gets the flag and loses its error (a URL owned by a
// user list or another category is left alone); the category's lists whose
// URL is no longer a feed are deleted.
Status syncCategoryListsTx(Tx& tx, std::string_view id, std::span<const std::string> feeds,
                           bool enabled);

}  // namespace wardlet::store
