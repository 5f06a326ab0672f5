#include "store/tx.hpp"

namespace wardlet::store {

Result<Writer::Lock> Writer::Acquire() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return fail("writer connection used inside a transaction of the same thread");
    return Lock(this);
}

Result<sqlite::Stmt*> Writer::cached(std::string_view sql) {
    if (auto it = statements_.find(std::string(sql)); it != statements_.end()) return &it->second;
    auto stmt = db_.Prepare(sql);
    if (!stmt) return fail(stmt.error());
    return &statements_.emplace(std::string(sql), std::move(*stmt)).first->second;
}

Status Writer::Close() {
    std::lock_guard lock(mu_);
    statements_.clear();  // finalized before their connection closes
    return db_.Close();
}

Tx::~Tx() {
    // Abandoned: whoever left it reports why; the rollback is best effort.
    if (!done_ && pass_) (void)lock_.db().Exec("ROLLBACK");
}

Status Tx::Commit() {
    done_ = true;
    if (auto st = lock_.db().Exec("COMMIT"); !st) {
        (void)lock_.db().Exec("ROLLBACK");  // st is the failure reported
        return st;
    }
    return {};
}

}  // namespace wardlet::store
