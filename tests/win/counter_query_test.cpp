// Counter queries and counter arrays on the scripted layer.
#include "win/counter_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fake_os.h"

namespace zt::win {
namespace {

using test::FakeOs;
// Scripts counters on a fake system layer, reads them through CounterQuery and read_counter_array,
// and checks both the items kept and the number of calls that reached the layer. A read takes two
// calls, one for the size and one that fills the query's buffer, and it ends after the first when
// the size is refused or there is nothing to fetch. The entries returned are not taken on faith:
// their status, value and name pointer decide whether they are kept. The last tests cover the name
// helpers by themselves.
constexpr const char16_t* kPath = u"\\Test(*)\\Value";

std::vector<std::u16string> names(const std::vector<CounterItem>& items) {
    std::vector<std::u16string> out;
    for (const auto& i : items) out.push_back(i.name);
    return out;
}

struct CounterFixture : ::testing::Test {
    FakeOs fake;
    // Looking the path up also registers it with the fake, so set_items({}) makes a counter that
    // exists but has no instances.
    FakeOs::Counter& counter() { return fake.counters[kPath]; }
    void set_items(std::vector<FakeOs::CounterItem> items) { counter().items = std::move(items); }
};

TEST_F(CounterFixture, QueryOpensAddsAndClosesOnce) {
    set_items({});
    {
        CounterQuery query(fake);
        EXPECT_TRUE(query.is_open());
        EXPECT_NE(query.add_counter(kPath), os::PdhCounter::null);
        // A path the fake does not know gives a null counter and leaves the query open.
        EXPECT_EQ(query.add_counter(u"\\Nothing(*)\\Here"), os::PdhCounter::null);
        EXPECT_EQ(fake.open_queries, 1u);
    }
    EXPECT_EQ(fake.open_queries, 0u);
    EXPECT_EQ(fake.count("PdhCloseQuery"), 1u);

    fake.clear_calls();
    // A query that could not be opened must pass nothing on: adding and collecting fail without a
    // call, and there is no handle to close.
    fake.open_query_status = os::kPdhMemoryAllocationFailure;
    {
        CounterQuery query(fake);
        EXPECT_FALSE(query.is_open());
        EXPECT_EQ(query.add_counter(kPath), os::PdhCounter::null);
        EXPECT_FALSE(collect_counters(query));
    }
    EXPECT_EQ(fake.count("PdhAddEnglishCounterW"), 0u);
    EXPECT_EQ(fake.count("PdhCollectQueryData"), 0u);
    EXPECT_EQ(fake.count("PdhCloseQuery"), 0u);
}

TEST_F(CounterFixture, CollectReportsTheLayersAnswer) {
    set_items({});
    CounterQuery query(fake);
    EXPECT_TRUE(collect_counters(query));
    fake.collect_status = os::kPdhNoData;
    EXPECT_FALSE(collect_counters(query));
}

TEST_F(CounterFixture, RawArrayKeepsOnlyNamedValidFiniteNonNegativeItems) {
    // The third field is the item's status, valid when left out, and the last one takes its name
    // away. New data counts as valid beside valid data, so three of the six remain, in their
    // order.
    set_items({{u"0 C:", 100.0},
               {u"bad status", 5.0, os::kPdhCstatusInvalidData},
               {u"new data", 7.0, os::kPdhCstatusNewData},
               {u"negative", -1.0},
               {u"nameless", 3.0, os::kPdhCstatusValidData, true},
               {u"_Total", 107.0}});
    CounterQuery query(fake);
    auto handle = query.add_counter(kPath);
    auto items = read_counter_array(query, handle, true);
    EXPECT_EQ(names(items), (std::vector<std::u16string>{u"0 C:", u"new data", u"_Total"}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].value, 100.0);
    // The total is kept like any other instance; dropping it is left to remove_total_items.
    EXPECT_EQ(items[2].value, 107.0);
    // One call for the size and one for the items. The flag true selects the raw array, so the
    // formatted call is never made.
    EXPECT_EQ(fake.count("PdhGetRawCounterArrayW"), 2u);
    EXPECT_EQ(fake.count("PdhGetFormattedCounterArrayW"), 0u);
}

TEST_F(CounterFixture, FormattedArrayAsksForDoublesWithoutCapAndDropsNonFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    set_items({{u"a", 0.25}, {u"nan", nan}, {u"inf", inf}, {u"b", 150.5}});
    CounterQuery query(fake);
    auto items = read_counter_array(query, query.add_counter(kPath), false);
    EXPECT_EQ(names(items), (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(items[1].value, 150.5);  // not capped at 100
    // 0x0200 asks PDH for doubles and 0x8000 lifts its cap at 100, which is how 150.5 comes
    // through.
    EXPECT_EQ(fake.last_format, 0x8200u);
}

TEST_F(CounterFixture, SizeProtocolAnswers) {
    struct Case {
        const char* what;
        // Replaces the size that the fake reports; nullopt leaves the fake to answer by itself.
        std::optional<uint32_t> size_answer;
        os::PdhStatus array_status;
        bool no_items;
        size_t expected_items;
        size_t expected_calls;
    };
    // The limit is inclusive: 16777216 bytes are read in two calls, while one byte more is refused
    // after the first. A size of 8 passes the limit but cannot hold the items, so the second call
    // fails and is not repeated.
    const Case cases[] = {
        {"exactly 16 MiB is read", kMaxCounterArrayBytes, os::kPdhSuccess, false, 2, 2},
        {"one byte more is refused", kMaxCounterArrayBytes + 1, os::kPdhSuccess, false, 0, 1},
        {"an error to the size query", std::nullopt, os::kPdhInvalidData, false, 0, 1},
        {"success without instances", std::nullopt, os::kPdhSuccess, true, 0, 1},
        {"a size too small for the second call", 8, os::kPdhSuccess, false, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case starts the call counts at zero; it hides the fixture's own.
        FakeOs fake;
        FakeOs::Counter& counter = fake.counters[kPath];
        if (!c.no_items) counter.items = {{u"0", 1.0}, {u"1", 2.0}};
        counter.size_answer = c.size_answer;
        counter.array_status = c.array_status;
        CounterQuery query(fake);
        auto handle = query.add_counter(kPath);
        EXPECT_EQ(read_counter_array(query, handle, true).size(), c.expected_items);
        EXPECT_EQ(fake.count("PdhGetRawCounterArrayW"), c.expected_calls);
    }
}

TEST_F(CounterFixture, NullCounterReadsNothingWithoutCalling) {
    CounterQuery query(fake);
    EXPECT_TRUE(read_counter_array(query, os::PdhCounter::null, true).empty());
    EXPECT_EQ(fake.count("PdhGetRawCounterArrayW"), 0u);
}

TEST_F(CounterFixture, BufferGrowsToTheAskedSizeAndIsReusedWithoutShrinking) {
    set_items({{u"first disk", 1.0}, {u"second disk", 2.0}});
    CounterQuery query(fake);
    auto handle = query.add_counter(kPath);
    std::vector<CounterItem> items;
    read_counter_array(query, handle, true, items);
    size_t grown = query.buffer().size();
    const uint8_t* data = query.buffer().data();
    // Two entries followed by their names with terminators: 10 + 1 and 11 + 1 characters, 23 in
    // all, or 46 bytes.
    EXPECT_EQ(grown, 2 * sizeof(os::PdhRawCounterItem) + (11 + 12) * sizeof(char16_t));
    // If this address is unchanged after the second read, the string was written in place and not
    // allocated anew.
    const char16_t* name_storage = items[1].name.data();
    read_counter_array(query, handle, true, items);
    EXPECT_EQ(query.buffer().data(), data);
    EXPECT_EQ(items[1].name.data(), name_storage);  // the list's strings are reused too
    // A smaller answer shortens the list to one item, but the buffer keeps its larger size for
    // later reads.
    set_items({{u"x", 1.0}});
    read_counter_array(query, handle, true, items);
    EXPECT_EQ(query.buffer().size(), grown);
    EXPECT_EQ(names(items), (std::vector<std::u16string>{u"x"}));
}

// Arrays whose entries or names point outside the bytes the call returned.
TEST_F(CounterFixture, MalformedArraysNeverReadPastTheReturnedBytes) {
    using Item = os::PdhRawCounterItem;
    // Entries are copied out and back with memcpy, because the buffer is plain bytes and is not
    // accessed through an Item pointer.
    auto entry = [](uint8_t* buffer, size_t i) {
        Item item;
        std::memcpy(&item, buffer + i * sizeof(Item), sizeof item);
        return item;
    };
    auto store = [](uint8_t* buffer, size_t i, const Item& item) {
        std::memcpy(buffer + i * sizeof(Item), &item, sizeof item);
    };
    struct Case {
        const char* what;
        // Receives the buffer, the returned size and the item count, the last two by reference, so
        // a case can falsify any of the three.
        std::function<void(uint8_t*, uint32_t&, uint32_t&)> corrupt;
        std::vector<std::u16string> kept;
    };
    // A bad name costs only its own entry. Cutting 4 bytes removes the terminator and the final
    // letter of "disk two", so that name no longer ends inside the returned bytes. A count of
    // 1000000 is held to what those bytes can contain, and both real entries stay.
    const Case cases[] = {
        {"a name before the buffer",
         [&](uint8_t* b, uint32_t&, uint32_t&) {
             Item first = entry(b, 0);
             // Four characters, or 8 bytes, before the start of the buffer.
             first.name = reinterpret_cast<const char16_t*>(b) - 4;
             store(b, 0, first);
         },
         {u"disk two"}},
        {"a name at the end of the returned bytes",
         [&](uint8_t* b, uint32_t& size, uint32_t&) {
             Item second = entry(b, 1);
             second.name = reinterpret_cast<const char16_t*>(b + size);
             store(b, 1, second);
         },
         {u"disk one"}},
        {"a last name without its terminator",
         [&](uint8_t* b, uint32_t& size, uint32_t&) { std::memset(b + size - 2, 'x', 2); },
         {u"disk one"}},
        {"returned bytes cut inside the last name",
         [&](uint8_t*, uint32_t& size, uint32_t&) { size -= 4; },
         {u"disk one"}},
        {"a count beyond the returned bytes",
         [&](uint8_t*, uint32_t&, uint32_t& count) { count = 1000000; },
         {u"disk one", u"disk two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOs fake;
        FakeOs::Counter& counter = fake.counters[kPath];
        counter.items = {{u"disk one", 1.0}, {u"disk two", 2.0}};
        counter.corrupt = c.corrupt;
        CounterQuery query(fake);
        EXPECT_EQ(names(read_counter_array(query, query.add_counter(kPath), true)), c.kept);
    }
}

TEST(CounterNames, TotalTestIsExactAndRemovalKeepsOrder) {
    EXPECT_TRUE(is_total_instance(u"_Total"));
    EXPECT_FALSE(is_total_instance(u"_total"));
    EXPECT_FALSE(is_total_instance(u"_Total "));
    // The length of 7 includes the null character, so this name is longer than "_Total" and does
    // not match.
    EXPECT_FALSE(is_total_instance(std::u16string_view(u"_Total\0", 7)));
    std::vector<CounterItem> items{{u"_Total", 1}, {u"1 D:", 2}, {u"0 C:", 3}, {u"_Total", 4}, {u"2", 5}};
    // Works like std::remove: the kept items move to the front and the returned iterator marks
    // where the tail to erase begins.
    items.erase(remove_total_items(items.begin(), items.end()), items.end());
    EXPECT_EQ(names(items), (std::vector<std::u16string>{u"1 D:", u"0 C:", u"2"}));
}

TEST(CounterNames, WideToUtf8ConvertsValidTextAndRefusesUnpairedSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    // The last three hold a high surrogate at the end, a low one without a high one, and two high
    // ones in a row. One such unit refuses the whole text, even the valid letter beside it. A null
    // character is ordinary text, because the length decides where the input ends.
    const Case cases[] = {
        {u"", ""},
        {u"0 C:", "0 C:"},
        {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F4BE disk", "\xf0\x9f\x92\xbe disk"},
        {std::u16string(1, u'\0'), std::string(1, '\0')},
        {std::u16string{u'a', static_cast<char16_t>(0xD800)}, ""},
        {std::u16string{static_cast<char16_t>(0xDC00), u'a'}, ""},
        {std::u16string{static_cast<char16_t>(0xD800), static_cast<char16_t>(0xD800)}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(wide_to_utf8(c.in), c.out);
    // The length can stop short of the terminator, here after two of three characters. A null
    // pointer gives empty text even with a length of 3.
    EXPECT_EQ(wide_to_utf8(u"abc", 2), "ab");
    EXPECT_EQ(wide_to_utf8(nullptr, 3), "");
}

}  // namespace
}  // namespace zt::win
