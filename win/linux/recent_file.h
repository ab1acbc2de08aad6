// One file's text, shared by two consecutive layer calls of one sample (the
// system times and the per-processor times both come from /proc/stat, the
// memory status and the performance figures both from /proc/meminfo, the
// processor count and the clocks both need the online list): a reading is
// reused once, by the next call on the same thread, and only while it is
// younger than kRecentFileAge. So one sample reads each file once and sees
// one snapshot, while every later sample reads afresh.
#pragma once

#include <chrono>
#include <string>

#include "win/linux/linux_os.h"

namespace zt::win::os {

inline constexpr std::chrono::microseconds kRecentFileAge{250};

struct RecentFile {
    std::string path;
    std::string text;
    std::chrono::steady_clock::time_point when{};
    bool unused = false;  // read, and not yet reused
    KeptFile kept;
};

// The text of `path` through `slot`, or null when unreadable. `live` keeps
// the file open between readings (only for the machine's own trees: a
// fixture file may be replaced under its name).
inline const std::string* read_recent_file(RecentFile& slot, const std::string& path, bool live) {
    auto now = std::chrono::steady_clock::now();
    if (slot.unused && slot.path == path && now - slot.when < kRecentFileAge) {
        slot.unused = false;
        return &slot.text;
    }
    slot.unused = live ? slot.kept.read(path, slot.text) : read_text_file(path, slot.text);
    if (!slot.unused) return nullptr;
    slot.path = path;
    slot.when = std::chrono::steady_clock::now();
    return &slot.text;
}

}  // namespace zt::win::os
