// Performance-counter calls of the Windows layer (pdh.dll), used by the
// disk and graphics adapter sources. Counter paths are English, so they
// name the same counters whatever the system's language.
#include "win/windows/windows_os.h"

#include <pdh.h>
#include <pdhmsg.h>

#include <cstddef>

namespace zt::win::os {

// The array calls below cast the caller's items straight to the PDH types, so the layouts must
// agree. The size fixes the step from one item to the next and the offsets fix the fields read; a
// mismatch stops the build.
static_assert(sizeof(PdhRawCounterItem) == sizeof(PDH_RAW_COUNTER_ITEM_W));
static_assert(offsetof(PdhRawCounterItem, cstatus) == offsetof(PDH_RAW_COUNTER_ITEM_W, RawValue.CStatus));
static_assert(offsetof(PdhRawCounterItem, first_value) == offsetof(PDH_RAW_COUNTER_ITEM_W, RawValue.FirstValue));
static_assert(offsetof(PdhRawCounterItem, multi_count) == offsetof(PDH_RAW_COUNTER_ITEM_W, RawValue.MultiCount));
static_assert(sizeof(PdhFmtCounterValueItem) == sizeof(PDH_FMT_COUNTERVALUE_ITEM_W));
static_assert(offsetof(PdhFmtCounterValueItem, cstatus) == offsetof(PDH_FMT_COUNTERVALUE_ITEM_W, FmtValue.CStatus));
static_assert(offsetof(PdhFmtCounterValueItem, double_value) ==
              offsetof(PDH_FMT_COUNTERVALUE_ITEM_W, FmtValue.doubleValue));
// The format bits are passed to PDH untranslated, so these constants must equal the header's.
static_assert(kPdhFmtDouble == PDH_FMT_DOUBLE && kPdhFmtNoCap100 == PDH_FMT_NOCAP100);
// Statuses are returned as PDH gives them, so callers can recognise a too-small buffer by
// comparing with this constant. The cast is needed because the header defines the value as
// unsigned.
static_assert(kPdhMoreData == static_cast<PdhStatus>(PDH_MORE_DATA));

namespace {
// Query and counter handles travel as plain integers in the portable types; these casts only turn
// them back and take no ownership.
PDH_HQUERY native(PdhQuery q) noexcept { return reinterpret_cast<PDH_HQUERY>(static_cast<uintptr_t>(q)); }
PDH_HCOUNTER native(PdhCounter c) noexcept { return reinterpret_cast<PDH_HCOUNTER>(static_cast<uintptr_t>(c)); }
}  // namespace

PdhStatus WindowsOs::pdh_open_query(const char16_t* data_source, uintptr_t user_data, PdhQuery* query) {
    // PDH writes to a local first, so the caller's handle is set in either case: the real one on
    // success, null on failure. The query pointer itself must not be null.
    PDH_HQUERY q = nullptr;
    PDH_STATUS s = PdhOpenQueryW(to_wide(data_source), user_data, &q);
    *query = s == ERROR_SUCCESS ? static_cast<PdhQuery>(reinterpret_cast<uintptr_t>(q)) : PdhQuery::null;
    return static_cast<PdhStatus>(s);
}

PdhStatus WindowsOs::pdh_add_english_counter(PdhQuery query, const char16_t* full_counter_path, uintptr_t user_data,
                                             PdhCounter* counter) {
    PDH_HCOUNTER c = nullptr;
    PDH_STATUS s = PdhAddEnglishCounterW(native(query), to_wide(full_counter_path), user_data, &c);
    *counter = s == ERROR_SUCCESS ? static_cast<PdhCounter>(reinterpret_cast<uintptr_t>(c)) : PdhCounter::null;
    return static_cast<PdhStatus>(s);
}

PdhStatus WindowsOs::pdh_collect_query_data(PdhQuery query) {
    // One collection reads all counters of the query. Rate counters need two collections before a
    // formatted value exists, so the first one only sets the baseline.
    return static_cast<PdhStatus>(PdhCollectQueryData(native(query)));
}

PdhStatus WindowsOs::pdh_get_raw_counter_array(PdhCounter counter, uint32_t* buffer_size, uint32_t* item_count,
                                               PdhRawCounterItem* items) {
    // Meant to be called twice: a size of 0 with null items returns the more-data status and the
    // bytes needed. The size is in bytes and exceeds the item count times the item size, because
    // the instance names lie in the same buffer behind the items.
    return static_cast<PdhStatus>(PdhGetRawCounterArrayW(native(counter), reinterpret_cast<LPDWORD>(buffer_size),
                                                         reinterpret_cast<LPDWORD>(item_count),
                                                         reinterpret_cast<PPDH_RAW_COUNTER_ITEM_W>(items)));
}

PdhStatus WindowsOs::pdh_get_formatted_counter_array(PdhCounter counter, uint32_t format, uint32_t* buffer_size,
                                                     uint32_t* item_count, PdhFmtCounterValueItem* items) {
    // Uses the same two-step sizing as the raw form. Each item carries its own status, which has
    // to be checked before its value is used.
    return static_cast<PdhStatus>(PdhGetFormattedCounterArrayW(
        native(counter), format, reinterpret_cast<LPDWORD>(buffer_size), reinterpret_cast<LPDWORD>(item_count),
        reinterpret_cast<PPDH_FMT_COUNTERVALUE_ITEM_W>(items)));
}

// Closing the query also closes its counters, so their handles must not be used afterwards.
PdhStatus WindowsOs::pdh_close_query(PdhQuery query) { return static_cast<PdhStatus>(PdhCloseQuery(native(query))); }

}  // namespace zt::win::os
