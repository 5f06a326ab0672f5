// The statistics and the newest blocked rows in the forms QML reads.
#include "model/app_model.hpp"

namespace wardlet::app::model {

// An empty QVariant reaches QML as undefined, so a view can tell statistics that are absent from
// statistics that are all zero.
QVariant AppModel::summaryValue() const {
    if (!summary_) return {};
    return QVariantMap{{"total", summary_->total},
                       {"blocked", summary_->blocked},
                       {"cached", summary_->cached},
                       {"unique_domains", summary_->unique_domains},
                       {"blocklist_size", summary_->blocklist_size},
                       {"percent_blocked", summary_->percent_blocked}};
}

// Rows keep the order of recentBlocked_, and no rows give an empty list. The id comes from calling
// q.key(); the other entries are copied fields.
QVariantList AppModel::recentBlockedList() const {
    QVariantList out;
    for (const auto& q : recentBlocked_)
        out << QVariantMap{{"id", q.key()},       {"time", q.time},     {"domain", q.domain},
                           {"qtype", q.qtype},    {"blocked", q.blocked}, {"cached", q.cached},
                           {"ms", q.ms}};
    return out;
}

}  // namespace wardlet::app::model
