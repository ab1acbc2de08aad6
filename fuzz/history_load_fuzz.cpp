// The history-file loader over arbitrary bytes. Whatever it accepts must
// save and load again whole, key for key and point for point.
#include <cstdlib>
#include <cstring>

#include "core/history_file.h"
#include "core/history_store.h"
#include "fuzz_file.h"

namespace {

bool same_points(const zt::TierSnapshot& a, const zt::TierSnapshot& b) {
    return a.points.size() == b.points.size() &&
           (a.points.empty() ||
            std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof a.points[0]) == 0) &&
           std::memcmp(&a.open, &b.open, sizeof a.open) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zt::fuzz::ScratchFile input("history.zth");
    static const std::string copy = input.sibling("copy.zth");

    zt::HistoryStore store;
    std::string error;
    zt::HistoryFileAccess access;
    const int32_t result = zt::load_history_file(store, input.write(data, size), error, access);
    if (result == zt::kHistoryNotLoaded || result == zt::kHistoryMovedAside) {
        if (store.size() != 0) std::abort();
        return 0;
    }

    std::remove(copy.c_str());
    if (!zt::save_history_file(store, copy, zt::HistoryFileAccess::kReplace, error)) std::abort();
    zt::HistoryStore again;
    if (zt::load_history_file(again, copy, error, access) != zt::kHistoryLoaded) std::abort();
    if (again.keys() != store.keys()) std::abort();
    zt::TierSnapshot a, b;
    for (const std::string& key : store.keys()) {
        for (int32_t tier : {zt::kMinuteTier, zt::kHourTier}) {
            a = {};
            b = {};
            store.snapshot(key, tier, a);
            again.snapshot(key, tier, b);
            if (!same_points(a, b)) std::abort();
        }
        if (again.last_time(key) != store.last_time(key)) std::abort();
    }
    return 0;
}
