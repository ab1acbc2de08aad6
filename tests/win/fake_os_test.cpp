// The scripted layer keeps the size protocols and record layouts the
// sources rely on, so a source test that passes on it means something.
#include "fake_os.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zt::test {
namespace {

// Exercises the scripted OS layer directly, with no metric source in between, on three contracts.
// A process listing is asked for with a short buffer, asked for again at the reported size and
// walked record by record. A counter array is sized by one call and filled by the next. Interface
// tables, adapters and factories are counted while live and must be back at zero once released.
// Each test builds its own FakeOs, so neither scripts nor counts carry over.
TEST(FakeOs, ProcessRecordsChainInsideTheCallersBuffer) {
    FakeOs os;
    os.add_process(0);
    os.add_process(4).info.number_of_threads = 100;
    os.add_process(1234, u"app.exe");
    auto entry = os.nt_query_system_information_entry();
    // Too short for the three records, so the first call must fail yet still report the size the
    // retry needs.
    std::vector<uint8_t> buffer(300);
    uint32_t needed = 0;
    ASSERT_EQ((os.*entry)(fos::kSystemProcessInformation, buffer.data(), 300, &needed), fos::kStatusInfoLengthMismatch);
    ASSERT_EQ(needed, os.process_bytes());
    buffer.resize(needed);
    uint32_t returned = 0;
    ASSERT_EQ((os.*entry)(fos::kSystemProcessInformation, buffer.data(), needed, &returned), fos::kStatusSuccess);
    EXPECT_EQ(returned, needed);

    std::vector<uint64_t> pids;
    size_t offset = 0;
    for (;;) {
        fos::SystemProcessInformation r;
        // The record is copied out of the byte buffer, but its name pointer still refers to the
        // caller's buffer, which the bounds checks below verify.
        std::memcpy(&r, buffer.data() + offset, sizeof r);
        pids.push_back(r.unique_process_id);
        EXPECT_EQ(r.next_entry_offset % 8, 0u);
        if (r.image_name_length) {
            auto* name = reinterpret_cast<const char16_t*>(r.image_name_buffer);
            EXPECT_GE(reinterpret_cast<const uint8_t*>(name), buffer.data());
            EXPECT_LE(reinterpret_cast<const uint8_t*>(name) + r.image_name_length, buffer.data() + returned);
            // The length is in bytes, so "app.exe" has 14 of them and is read as 7 UTF-16 units,
            // without relying on a terminator.
            EXPECT_EQ(std::u16string(name, r.image_name_length / 2), u"app.exe");
        }
        if (r.next_entry_offset == 0) break;
        // Offsets are relative to the current record, so they add up; zero marks the last one.
        offset += r.next_entry_offset;
    }
    EXPECT_EQ(pids, (std::vector<uint64_t>{0, 4, 1234}));
}

TEST(FakeOs, CounterArraysFollowTheTwoCallProtocol) {
    FakeOs os;
    os.counters[u"\\PhysicalDisk(*)\\Disk Read Bytes/sec"].items = {{u"0 C:", 100.0}, {u"_Total", 100.0}};
    fos::PdhQuery query;
    ASSERT_EQ(os.pdh_open_query(nullptr, 0, &query), fos::kPdhSuccess);
    fos::PdhCounter counter, unknown;
    ASSERT_EQ(os.pdh_add_english_counter(query, u"\\PhysicalDisk(*)\\Disk Read Bytes/sec", 0, &counter),
              fos::kPdhSuccess);
    EXPECT_EQ(os.pdh_add_english_counter(query, u"\\Nothing(*)\\Here", 0, &unknown), fos::kPdhCstatusNoObject);

    uint32_t size = 0, count = 0;
    ASSERT_EQ(os.pdh_get_raw_counter_array(counter, &size, &count, nullptr), fos::kPdhMoreData);
    EXPECT_EQ(count, 2u);
    // Sized from the reported byte count, not from count times the item size, because PDH puts the
    // instance names in the same buffer. The copied items point at those names, so the buffer has
    // to outlive them.
    std::vector<uint8_t> buffer(size);
    ASSERT_EQ(os.pdh_get_raw_counter_array(counter, &size, &count, reinterpret_cast<fos::PdhRawCounterItem*>(buffer.data())),
              fos::kPdhSuccess);
    fos::PdhRawCounterItem items[2];
    std::memcpy(items, buffer.data(), sizeof items);
    EXPECT_EQ(std::u16string(items[0].name), u"0 C:");
    EXPECT_EQ(items[1].first_value, 100);
    EXPECT_EQ(os.pdh_close_query(query), fos::kPdhSuccess);
    EXPECT_EQ(os.open_queries, 0u);
}

TEST(FakeOs, TablesVolumesAndAdaptersAreCountedUntilReleased) {
    FakeOs os;
    os.if_rows.resize(2);
    fos::MibIfTable2* table = nullptr;
    ASSERT_EQ(os.get_if_table2(&table), fos::kNoError);
    EXPECT_EQ(table->num_entries, 2u);
    EXPECT_EQ(os.live_tables, 1u);
    os.free_mib_table(table);
    EXPECT_EQ(os.live_tables, 0u);

    FakeOs::Volume v;
    v.guid_path = u"\\\\?\\Volume{1}\\";
    v.mount_paths = {u"D:\\", u"E:\\mnt\\"};
    v.mount_needed_answer = 2000;  // asks for more than the first buffer
    os.volumes.push_back(v);
    std::vector<char16_t> names(1024);
    uint32_t needed = 0;
    EXPECT_FALSE(os.get_volume_path_names_for_volume_name(v.guid_path.c_str(), names.data(), 1024, &needed));
    EXPECT_EQ(os.get_last_error(), fos::kErrorMoreData);
    EXPECT_EQ(needed, 2000u);
    names.resize(needed);
    ASSERT_TRUE(os.get_volume_path_names_for_volume_name(v.guid_path.c_str(), names.data(), needed, &needed));
    // The answer is a list of terminated strings, so this reads up to the first terminator and
    // compares only the first of the two mount paths.
    EXPECT_EQ(std::u16string(names.data()), u"D:\\");

    os.adapters.resize(1);
    {
        std::unique_ptr<fos::DxgiFactory1> factory;
        ASSERT_EQ(os.create_dxgi_factory1(&factory), fos::kSOk);
        // Declared after the factory, so it is destroyed before it when the block ends.
        std::unique_ptr<fos::DxgiAdapter1> adapter;
        ASSERT_EQ(factory->enum_adapters1(0, &adapter), fos::kSOk);
        EXPECT_EQ(factory->enum_adapters1(1, &adapter), fos::kDxgiErrorNotFound);
        EXPECT_TRUE(factory->is_current());
        ++os.adapter_generation;
        EXPECT_FALSE(factory->is_current());
        // The failed lookup at index 1 left the adapter from index 0 in place, so one is still
        // live.
        EXPECT_EQ(os.live_adapters, 1u);
    }
    EXPECT_EQ(os.live_adapters, 0u);
    EXPECT_EQ(os.live_factories, 0u);
}

}  // namespace
}  // namespace zt::test
