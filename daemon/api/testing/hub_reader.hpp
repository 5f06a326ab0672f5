#pragma once

// The records a hub subscriber holds, taken out of their shared chunks, for
// tests that look at the records rather than their encoded text.

#include <vector>

#include "api/hub.hpp"

namespace wardlet::api::testing {

inline std::vector<Hub::Entry> TakeRecords(Hub::Subscriber& sub) {
    std::vector<Hub::Piece> pieces;
    sub.Take(pieces);
    std::vector<Hub::Entry> out;
    for (const auto& p : pieces) out.insert(out.end(), p.Records().begin(), p.Records().end());
    return out;
}

}  // namespace wardlet::api::testing
