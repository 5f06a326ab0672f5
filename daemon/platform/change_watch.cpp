/*
 * Turns watch and network events into calls of the callback, on the caller's thread. One object
 * owns the watches: one on the directory, or on its parent while the directory is missing, and one
 * for each watched file. Its rescan brings them in line with the disk. The loop sorts incoming
 * events with that object's help, rescans when the set may have changed and sets two deadlines,
 * and a deadline that passes leads to a rescan and a callback. The first rescan comes before the
 * first wait, since without watches there would be no file events to wait for.
 */
#include "platform/change_watch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace wardlet::platform {
namespace {

using TimePoint = base::Clock::time_point;

// A watch with the device and inode it was set on. A file replaced by rename keeps its name but
// has another inode, which is how a stale watch is told from a current one.
struct Armed {
    int watch = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};

std::optional<struct stat> lookUp(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st;
}

class Watcher {
public:
    Watcher(ChangeSource& source, const ChangeWatchConfig& cfg) : source_(source), cfg_(cfg) {}
    ~Watcher() {
        if (dir_.watch >= 0) source_.Unwatch(dir_.watch);
        for (auto& [_, a] : files_) source_.Unwatch(a.watch);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // The test for w >= 0 keeps an event without a watch (-1) from matching a directory watch that
    // failed to arm, which is -1 too.
    bool isDirWatch(int w) const { return w >= 0 && w == dir_.watch; }
    bool isFileWatch(int w) const {
        return std::any_of(files_.begin(), files_.end(), [&](const auto& kv) { return kv.second.watch == w; });
    }

    void rescan() {
        auto dirStat = lookUp(cfg_.dir);
        bool exists = dirStat && S_ISDIR(dirStat->st_mode);
        const auto target = exists ? cfg_.dir : cfg_.dir.parent_path();
        // parent_ equals exists when the watch is on the wrong one of the two: with the parent
        // watched (true) and the directory now there (true), the watch moves. A failed watch is
        // tried again here as well.
        if (dir_.watch < 0 || parent_ == exists || !same(dir_, target)) {
            if (dir_.watch >= 0) source_.Unwatch(dir_.watch);
            dir_ = arm(target, true);
            parent_ = !exists;
        }
        if (!exists) {
            for (auto& [_, a] : files_) source_.Unwatch(a.watch);
            files_.clear();
            return;
        }
        std::error_code ec;
        std::vector<std::string> names;
        for (std::filesystem::directory_iterator it(cfg_.dir, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        // A listing that failed part-way would make the files it missed look deleted, so the file
        // watches stay as they are.
        if (ec) return;
        // Under the limit, free places go to new files in name order, not in the order the file
        // system lists them.
        std::sort(names.begin(), names.end());
        std::set<std::string> present;
        for (const auto& name : names) {
            if (name.empty() || name.front() == '.') continue;
            auto st = lookUp(cfg_.dir / name);
            if (!st || S_ISDIR(st->st_mode)) continue;
            present.insert(name);
            auto it = files_.find(name);
            if (it != files_.end() && same(it->second, cfg_.dir / name)) continue;
            if (it != files_.end()) {
                source_.Unwatch(it->second.watch);
                files_.erase(it);
            }
            if (files_.size() >= cfg_.maxFiles) continue;
            if (auto a = arm(cfg_.dir / name, false); a.watch >= 0) files_.emplace(name, a);
        }
        for (auto it = files_.begin(); it != files_.end();) {
            if (present.contains(it->first)) {
                ++it;
                continue;
            }
            source_.Unwatch(it->second.watch);
            it = files_.erase(it);
        }
    }

    std::size_t watchedFiles() const { return files_.size(); }

private:
    Armed arm(const std::filesystem::path& p, bool directory) {
        // The identity is read before watching. If the path is replaced in between, the old
        // identity is stored, so the next rescan sees a mismatch and arms it again.
        auto st = lookUp(p);
        if (!st) return {};
        int w = source_.Watch(p, directory);
        if (w < 0) return {};
        return {w, st->st_dev, st->st_ino};
    }
    static bool same(const Armed& a, const std::filesystem::path& p) {
        auto st = lookUp(p);
        return a.watch >= 0 && st && st->st_dev == a.dev && st->st_ino == a.ino;
    }

    ChangeSource& source_;
    const ChangeWatchConfig& cfg_;
    Armed dir_;
    bool parent_ = false;
    std::map<std::string, Armed> files_;
};

}  // namespace

void WatchDirectory(std::stop_token stop, ChangeSource& source, const ChangeWatchConfig& cfg,
                    const std::function<void()>& callback) {
    const base::Clock& clock = cfg.clock ? *cfg.clock : base::systemClock();
    Watcher w(source, cfg);
    w.rescan();
    std::optional<TimePoint> pending, settle;
    for (;;) {
        for (auto* deadline : {&pending, &settle}) {
            if (*deadline && clock.Now() >= **deadline) {
                if (!stop.stop_requested()) {
                    // The rescan comes first, so the watches are up to date when the callback
                    // reads the files.
                    w.rescan();
                    callback();
                }
                deadline->reset();
            }
        }
        if (stop.stop_requested()) return;
        std::optional<std::chrono::milliseconds> timeout;
        if (pending || settle) {
            TimePoint next = std::min(pending.value_or(TimePoint::max()), settle.value_or(TimePoint::max()));
            // Rounded up and at least 1 ms: 0.4 ms left becomes 1, where rounding down would give
            // 0 and make the loop spin.
            timeout = std::max(std::chrono::milliseconds(1),
                               std::chrono::ceil<std::chrono::milliseconds>(next - clock.Now()));
        }
        auto events = source.Wait(stop, timeout);
        if (!events) return;
        bool change = false, network = false, rescan = false;
        for (const auto& e : *events) {
            if (e.network) {
                network = true;
            } else if (w.isDirWatch(e.watch)) {
                change = rescan = true;
            } else if (w.isFileWatch(e.watch)) {
                change = true;
                rescan = rescan || e.gone;
            }
        }
        if (rescan) w.rescan();
        const auto now = clock.Now();
        // The first event of a burst fixes this deadline: events at 10 and 30 ms with a 50 ms
        // debounce give one call at 60. The settle deadline is instead pushed back by each batch
        // with a network event.
        if (change || network) pending = std::min(pending.value_or(TimePoint::max()), now + cfg.debounce);
        if (network && cfg.settle.count() > 0) settle = now + cfg.settle;
    }
}

}  // namespace wardlet::platform
