// What the Overview and the Mini scene share for their updates: the
// per-core load cell and the history read that answers nothing for a key
// the update's catalogue lacks. View thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/catalogue.h"
#include "scenes/chart_helpers.h"
#include "view/draw_kit.h"
#include "view/series_sample.h"

namespace zt::view {

// One core of the load cells; the list follows the core keys by position.
struct CoreCell {
    AnimatedValue load = cleared_value();  // 0..1; empty (NaN) until the first load, which is then taken at once
    int32_t cluster = -1;  // the core's ".cluster" value truncated; -1 when absent
};

// The key's samples over the update's query range, or none when the
// catalogue taken for the update does not know the key.
inline std::vector<SeriesSample> history_or_empty(const HistoryQuery& query, const Catalogue& catalogue,
                                                  std::string_view key) {
    const int32_t id = int32_t(catalogue.find(key));
    return history_for_key(query, id, key);
}

}  // namespace zt::view
