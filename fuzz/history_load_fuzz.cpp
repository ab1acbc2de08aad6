// The history-file loader over arbitrary bytes. Whatever it accepts must
// save and load again whole, key for key and point for point.
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/history_file.h"
#include "core/history_store.h"
#include "fuzz_file.h"

namespace {

// Compares raw bytes rather than numbers, so a NaN matches the same NaN while 0.0 and -0.0 differ.
// The sizes must agree first, and empty vectors skip memcmp because their data() may be null.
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
    // A load that ends in either of these results must leave the store empty; any other result
    // goes on to the round trip.
    if (result == zt::kHistoryNotLoaded || result == zt::kHistoryMovedAside) {
        if (store.size() != 0) std::abort();
        return 0;
    }

    // The path is shared by all inputs in this process, so a copy left by an earlier one is
    // removed before saving.
    std::remove(copy.c_str());
    if (!zt::save_history_file(store, copy, zt::HistoryFileAccess::kReplace, error)) std::abort();
    zt::HistoryStore again;
    if (zt::load_history_file(again, copy, error, access) != zt::kHistoryLoaded) std::abort();
    if (again.keys() != store.keys()) std::abort();
    zt::TierSnapshot a, b;
    for (const std::string& key : store.keys()) {
        for (int32_t tier : {zt::kMinuteTier, zt::kHourTier}) {
            // Both snapshots are reused across keys and tiers, so they are reset to keep old
            // points out of the comparison.
            a = {};
            b = {};
            store.snapshot(key, tier, a);
            again.snapshot(key, tier, b);
            if (!same_points(a, b)) std::abort();
        }
        if (again.last_time(key) != store.last_time(key)) std::abort();
    }

    // A monitor goes on recording into what it loaded, and reads it.
    for (const std::string& key : store.keys()) {
        zt::SeriesHistory& series = store.series(key);
        const int64_t last = store.last_time(key);
        // Halving last before adding keeps the sum from overflowing even at INT64_MAX. With last =
        // 10000000 the middle times are 5060000, before it, and 12200000, after it, so recording
        // sees repeated, backward, forward and extreme times.
        for (int64_t t : {last, last / 2 + 60000, last / 2 + 7200000, INT64_MAX, INT64_MIN})
            zt::HistoryStore::record(series, t, static_cast<double>(t % 1000));
        for (int32_t tier : {zt::kMinuteTier, zt::kHourTier}) {
            std::vector<zt_history_point> points = store.query(key, tier, INT64_MIN, INT64_MAX);
            if (points.size() > zt::tier_capacity(tier) + 1) std::abort();
        }
    }
    return 0;
}
