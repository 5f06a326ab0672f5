#pragma once

// The log's rows after the folded id, which no row list holds yet, listed by
// client address for the readers. A busy log's tail holds tens of thousands
// of rows; a client's page would otherwise read every one of them to find
// its own few. Each reader adds the rows written since the last one looked,
// so a page costs the rows that are new, not the whole tail.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "store/query_agg.hpp"
#include "store/sqlite.hpp"

namespace wardlet::store {

class TailRows {
  public:
    // Appends to out, newest first, the ids after folded in db's snapshot
    // (folded read in the same snapshot) of the rows of the given addresses,
    // only the blocked or only the allowed ones when asked. Whatever the
    // snapshot's age relative to the others read: the rows it lacks are read
    // from it.
    Status Find(sqlite::Db& db, std::int64_t folded, const std::vector<std::string>& clients,
                std::optional<bool> blocked, std::vector<std::int64_t>& out);

  private:
    struct Row {
        std::int64_t ts;
        std::uint32_t client;
        bool blocked;
    };

    // Brings the list to cover (folded, newest]; gives the newest id of the
    // snapshot. Under mu_.
    Result<std::int64_t> catchUp(sqlite::Db& db, std::int64_t folded);
    // Appends the snapshot's rows in (from, to] to the list's end.
    Status read(sqlite::Db& db, std::int64_t from, std::int64_t to);
    void clear(std::int64_t from);

    std::mutex mu_;
    // Rows from_ + 1 ... from_ + rows_.size(), one per id: ids are one
    // unbroken run.
    std::int64_t from_ = 0;
    std::vector<Row> rows_;
    agg::TextMap<std::uint32_t> clientIndex_;
    std::vector<std::vector<std::int64_t>> byClient_;  // ids of each address, ascending
};

}  // namespace wardlet::store
