/*
 * Reads Windows performance counters into lists of named values and converts their UTF-16 names to
 * UTF-8. A source opens one CounterQuery, adds its counters, then on each round calls
 * collect_counters before read_counter_array, which reads what was last collected. Arrays land in
 * the query's shared buffer and are copied out entry by entry, so the results stay valid when the
 * next read overwrites it. Failures end as a null counter, false or an empty list, not as
 * exceptions.
 */
#include "win/counter_query.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zt::win {

namespace {

// The units of the NUL-terminated name at `name`, when it starts inside
// base[0, bytes) and ends there; false otherwise. The buffer's bytes are
// read with memcpy, so an odd address is harmless.
bool bounded_name(const uint8_t* base, size_t bytes, const char16_t* name, size_t& offset, size_t& units) {
    // Compared as integers, since ordering pointers that may belong to different objects is not
    // defined by the language.
    auto start = reinterpret_cast<uintptr_t>(base);
    auto at = reinterpret_cast<uintptr_t>(name);
    if (name == nullptr || at < start || at - start >= bytes) return false;
    offset = at - start;
    // Steps by whole units, so a single byte left at the end is never read.
    for (size_t o = offset; o + sizeof(char16_t) <= bytes; o += sizeof(char16_t)) {
        char16_t unit;
        std::memcpy(&unit, base + o, sizeof unit);
        if (unit == 0) {
            // With the name at offset 64 and the zero unit at 70, this gives 3 units, terminator
            // not counted.
            units = (o - offset) / sizeof(char16_t);
            return true;
        }
    }
    return false;
}

double item_value(const os::PdhRawCounterItem& item) { return static_cast<double>(item.first_value); }
double item_value(const os::PdhFmtCounterValueItem& item) { return item.double_value; }

template <class Item>
void copy_entries(const uint8_t* base, size_t bytes, uint32_t count, std::vector<CounterItem>& out) {
    // A count the bytes cannot hold is cut to the entries that fit whole.
    size_t n = std::min<size_t>(count, bytes / sizeof(Item));
    if (out.capacity() < n) out.reserve(n);
    // Counts the kept entries, which can lag behind i, so skipped entries leave no gaps in the
    // list.
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        Item entry;
        std::memcpy(&entry, base + i * sizeof(Item), sizeof entry);
        const double value = item_value(entry);
        // An entry with a bad status is dropped here, and its value with it, so one failing
        // instance does not cost the others.
        if (entry.cstatus != os::kPdhCstatusValidData && entry.cstatus != os::kPdhCstatusNewData) continue;
        if (!std::isfinite(value) || value < 0.0) continue;
        size_t offset = 0, units = 0;
        if (!bounded_name(base, bytes, entry.name, offset, units)) continue;
        // Adds an item only when the old ones are used up. If the list held 5 and 3 entries are
        // kept, the first 3 are overwritten and the resize below drops the other 2.
        if (used == out.size()) out.emplace_back();
        CounterItem& item = out[used++];
        item.name.resize(units);
        std::memcpy(item.name.data(), base + offset, units * sizeof(char16_t));
        item.value = value;
    }
    out.resize(used);
}

}  // namespace

CounterQuery::CounterQuery(os::Os& os) : os_(os) {
    os::PdhQuery query = os::PdhQuery::null;
    // Stored only on success, so is_open() reflects the result and the destructor closes nothing
    // that was not opened.
    if (os_.pdh_open_query(nullptr, 0, &query) == os::kPdhSuccess) query_ = query;
}

CounterQuery::~CounterQuery() {
    if (is_open()) os_.pdh_close_query(query_);
}

os::PdhCounter CounterQuery::add_counter(const char16_t* path) {
    if (!is_open()) return os::PdhCounter::null;
    os::PdhCounter counter = os::PdhCounter::null;
    // The English variant takes the same path on every display language, where the plain call
    // expects localized names.
    if (os_.pdh_add_english_counter(query_, path, 0, &counter) != os::kPdhSuccess) return os::PdhCounter::null;
    return counter;
}

// Rate counters are worked out from two samples, so a formatted read after the first collection
// has no valid value for them yet.
bool collect_counters(CounterQuery& query) {
    return query.is_open() && query.os().pdh_collect_query_data(query.handle()) == os::kPdhSuccess;
}

void read_counter_array(CounterQuery& query, os::PdhCounter counter, bool raw, std::vector<CounterItem>& out) {
    // Failures leave an empty list; a read overwrites the list's items in
    // place so their strings keep their storage.
    if (counter == os::PdhCounter::null) return out.clear();
    os::Os& os = query.os();
    // Without the no-cap flag the library limits percentages to 100, which would flatten instances
    // that exceed it.
    constexpr uint32_t kFormat = os::kPdhFmtDouble | os::kPdhFmtNoCap100;
    auto call = [&](uint32_t* size, uint32_t* count, void* items) {
        return raw ? os.pdh_get_raw_counter_array(counter, size, count, static_cast<os::PdhRawCounterItem*>(items))
                   : os.pdh_get_formatted_counter_array(counter, kFormat, size, count,
                                                        static_cast<os::PdhFmtCounterValueItem*>(items));
    };
    uint32_t size = 0;
    uint32_t count = 0;
    // The first call passes no buffer and only asks for the size, so "more data" is its good
    // answer. Plain success means there is nothing to read.
    if (call(&size, &count, nullptr) != os::kPdhMoreData || size > kMaxCounterArrayBytes) return out.clear();
    std::vector<uint8_t>& buffer = query.buffer();
    if (buffer.size() < size) buffer.resize(size);
    // Kept because the second call overwrites size; the buffer itself may be larger and hold bytes
    // of an earlier read.
    const uint32_t given = size;
    if (call(&size, &count, buffer.data()) != os::kPdhSuccess) return out.clear();
    // Only what the call wrote, and never more than it was given, holds
    // entries and names.
    size_t bytes = std::min(size, given);
    if (raw)
        copy_entries<os::PdhRawCounterItem>(buffer.data(), bytes, count, out);
    else
        copy_entries<os::PdhFmtCounterValueItem>(buffer.data(), bytes, count, out);
}

std::vector<CounterItem> read_counter_array(CounterQuery& query, os::PdhCounter counter, bool raw) {
    std::vector<CounterItem> out;
    read_counter_array(query, counter, raw, out);
    return out;
}

bool is_total_instance(std::u16string_view name) noexcept { return name == u"_Total"; }

std::vector<CounterItem>::iterator remove_total_items(std::vector<CounterItem>::iterator first,
                                                      std::vector<CounterItem>::iterator last) {
    // Only moves items: what lies between the returned end and last is unspecified and must not be
    // read.
    return std::remove_if(first, last, [](const CounterItem& item) { return is_total_instance(item.name); });
}

std::string wide_to_utf8(const char16_t* text, size_t length) {
    std::string out;
    if (text == nullptr || length == 0) return out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Refuses a low surrogate that comes first, a high one at the end and a high one
            // without a low one after it. The whole text is then given up, not just the bad unit.
            if (cp > 0xDBFF || i + 1 == length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return {};
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        }
        // The thresholds pick the shortest form, as UTF-8 requires: 0xE9 takes two bytes, C3 A9,
        // and 0x20AC takes three, E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace zt::win
