// Reading performance counters: one query per source with a reusable
// buffer for counter arrays, the reading of one counter's instances (raw or
// formatted), the "_Total" instance test and the UTF-16 to UTF-8 rule every
// system source uses for names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/os.h"

namespace zt::win {

// One instance of a counter array.
struct CounterItem {
    std::u16string name;  // as the counter library gives it
    double value = 0.0;
};

// A counter-array answer above this size reads as empty.
inline constexpr uint32_t kMaxCounterArrayBytes = 16u * 1024u * 1024u;

// A performance-counter query and the buffer its arrays are read into.
// Opening never fails: without a query every call answers "nothing". The
// buffer is grown to what an array needs and never shrinks, so a steady
// machine reads without allocating. Closes the query when destroyed.
class CounterQuery {
public:
    explicit CounterQuery(os::Os& os);
    ~CounterQuery();
    CounterQuery(const CounterQuery&) = delete;
    CounterQuery& operator=(const CounterQuery&) = delete;

    bool is_open() const noexcept { return query_ != os::PdhQuery::null; }
    os::PdhQuery handle() const noexcept { return query_; }
    os::Os& os() const noexcept { return os_; }

    // Adds a counter by its English path; null without a query or when the
    // path is refused.
    os::PdhCounter add_counter(const char16_t* path);

    std::vector<uint8_t>& buffer() noexcept { return buffer_; }

private:
    os::Os& os_;
    os::PdhQuery query_ = os::PdhQuery::null;
    std::vector<uint8_t> buffer_;
};

// Collects every counter of the query once; false on failure or without a
// query.
bool collect_counters(CounterQuery& query);

// The instances of one counter, in the library's order: with `raw` the raw
// array and each instance's first value, else the formatted array as
// doubles. Only instances with a name, a valid or new status and a finite
// value of at least 0 are kept. Any failure (null counter, an answer other
// than "more data" to the size query, above 16 MiB, a failing second call)
// gives an empty list. Entries and names are read only inside the bytes
// the call returned: an entry past them, or a name that starts outside
// them or has no terminator inside them, is left out.
//
// This form fills `out` and reuses its capacity and its strings'.
void read_counter_array(CounterQuery& query, os::PdhCounter counter, bool raw, std::vector<CounterItem>& out);
std::vector<CounterItem> read_counter_array(CounterQuery& query, os::PdhCounter counter, bool raw);

// True for exactly the summing instance "_Total" (case-sensitive).
bool is_total_instance(std::u16string_view name) noexcept;

// Moves the items that are not "_Total" to the front, in order, and
// returns the new end; the caller erases the rest.
std::vector<CounterItem>::iterator remove_total_items(std::vector<CounterItem>::iterator first,
                                                      std::vector<CounterItem>::iterator last);

// UTF-8 of `length` UTF-16 units; empty for an empty text and for one that
// is not valid UTF-16 (an unpaired surrogate).
std::string wide_to_utf8(const char16_t* text, size_t length);
inline std::string wide_to_utf8(std::u16string_view text) { return wide_to_utf8(text.data(), text.size()); }

}  // namespace zt::win
