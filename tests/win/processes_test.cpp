// The process source on the scripted layer.
#include "win/processes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_os.h"

namespace zt::win {
namespace {

using test::FakeOs;

// Drives the process source through a scripted system layer and checks the lists it builds over
// time. A test sets up processes in the fake, runs the source at a chosen time, changes the
// counters and runs it again, since rates come from the difference between two good lists. The
// saved state between runs is the core of it: which process counts as the same, when its path is
// read again, and what a failed snapshot leaves in place. The last test feeds the buffer parser
// directly with records broken one field at a time.
const ProcessInfo* find_pid(const std::vector<ProcessInfo>& list, uint32_t pid) {
    for (const auto& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

// --- the scripted layer ---------------------------------------------------------

struct ProcessFixture : ::testing::Test {
    // Declared before the source, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    FakeOs fake;
    Processes source{fake};
    std::vector<ProcessInfo> list;

    FakeOs::Process& process(uint64_t pid) {
        for (auto& p : fake.processes)
            if (p.info.unique_process_id == pid) return p;
        // Throwing ends the test at once when a pid is mistyped or already removed, as there is no
        // process to return a reference to.
        throw std::runtime_error("no such process");
    }
    // The same list goes into every run, so each result must replace the one before. Time is
    // passed in, which makes the rates exact.
    void run(int64_t now_ms) { source.list(list, now_ms); }
};

TEST_F(ProcessFixture, FirstListHasNoRatesNoIdleProcessAndNamesTheSystem) {
    fake.add_process(0, u"Idle");
    fake.add_process(4);
    auto& app = fake.add_process(1200, u"app.exe");
    app.info.inherited_from_unique_process_id = 0x1'0000'0004;  // cut to 32 bits
    app.info.create_time = 5;
    app.info.user_time = 100;
    app.info.read_transfer_count = 10;
    app.info.working_set_size = 4096;
    app.info.private_page_count = 8192;
    app.info.number_of_threads = 7;
    fake.add_process(77);
    fake.image_paths[1200] = u"C:\\Program Files\\app.exe";
    list.resize(3);  // the call empties what it gets
    run(10'000);

    ASSERT_EQ(list.size(), 3u);
    // The fake holds four processes and three are listed: the idle one is left out.
    EXPECT_EQ(find_pid(list, 0), nullptr);
    const ProcessInfo* system = find_pid(list, 4);
    EXPECT_EQ(system->name, "System");
    EXPECT_EQ(system->flags, kProcessSystem);
    const ProcessInfo* a = find_pid(list, 1200);
    EXPECT_EQ(a->name, "app.exe");
    EXPECT_EQ(a->path, "C:\\Program Files\\app.exe");
    EXPECT_EQ(a->ppid, 4u);
    EXPECT_EQ(a->working_set, 4096u);
    EXPECT_EQ(a->private_bytes, 8192u);
    EXPECT_EQ(a->threads, 7u);
    EXPECT_EQ(a->flags, 0u);
    // The process already has 100 units of user time, but without an earlier list there is no
    // interval to measure it over.
    EXPECT_EQ(a->cpu, 0.0);
    EXPECT_EQ(a->disk_read, 0.0);
    EXPECT_EQ(a->user, "");
    // This process has no name in the snapshot, so one is made from its pid. Pid 4 has none either
    // but gets its fixed name.
    EXPECT_EQ(find_pid(list, 77)->name, "PID 77");
    EXPECT_EQ(find_pid(list, 77)->path, "");
    // Every handle opened to read a path must be closed again by the time the list is done.
    EXPECT_EQ(fake.open_handles, 0u);
    EXPECT_EQ(source.buffer_size(), 262144u);
}

TEST_F(ProcessFixture, RatesComeFromTheSameProcessInThePreviousList) {
    auto& app = fake.add_process(1200, u"app.exe");
    app.info.create_time = 5;
    fake.image_paths[1200] = u"C:\\app.exe";
    run(10'000);
    // User and kernel time add up to 10000000 units of 100 ns, or 1 s, over 2 s of clock time: a
    // cpu of 0.5. The 600 bytes read and 2000 written give 300 and 1000 a second.
    process(1200).info.user_time += 6'000'000;
    process(1200).info.kernel_time += 4'000'000;
    process(1200).info.read_transfer_count += 600;
    process(1200).info.write_transfer_count += 2000;
    // Forgets the calls of the first run, so the count below covers the second alone.
    fake.clear_calls();
    run(12'000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0].cpu, 0.5);
    EXPECT_DOUBLE_EQ(list[0].disk_read, 300.0);
    EXPECT_DOUBLE_EQ(list[0].disk_write, 1000.0);
    EXPECT_EQ(list[0].path, "C:\\app.exe");
    EXPECT_EQ(fake.count("OpenProcess"), 0u);  // the path is carried

    // The same time again, and a counter that went back.
    process(1200).info.user_time += 1;
    // No time has passed since the last list, so the rate is 0 and not a division by zero.
    run(12'000);
    EXPECT_EQ(list[0].cpu, 0.0);
    process(1200).info.read_transfer_count = 0;
    run(14'000);
    EXPECT_EQ(list[0].disk_read, 0.0);
}

TEST_F(ProcessFixture, PidReuseStartsAfreshAndAnExitedProcessIsDropped) {
    auto& a = fake.add_process(300, u"a.exe");
    a.info.create_time = 1;
    fake.add_process(301, u"b.exe").info.create_time = 1;
    fake.image_paths[300] = u"C:\\a.exe";
    run(1000);
    // Removes the process added last, which is 301.
    fake.processes.pop_back();  // 301 exited
    process(300).info.create_time = 2;  // 300 is a new process
    // 5 s of cpu time within 1 s would show as 5.0 if this were compared with the old process. The
    // new creation time prevents that.
    process(300).info.user_time = 50'000'000;
    fake.image_paths[300] = u"C:\\new.exe";
    fake.clear_calls();
    run(2000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cpu, 0.0);
    EXPECT_EQ(list[0].path, "C:\\new.exe");
    // One open for the new process: its path can't be carried over from the old owner of the pid.
    EXPECT_EQ(fake.count("OpenProcess"), 1u);

    // 301 comes back: it is new, not the one that left.
    fake.add_process(301, u"b.exe").info.create_time = 1;
    // The creation time is the same as before, so the source can treat this process as new only if
    // it dropped 301 when it was absent from the list.
    process(301).info.user_time = 90'000'000;
    run(3000);
    EXPECT_EQ(find_pid(list, 301)->cpu, 0.0);
}

TEST_F(ProcessFixture, AnotherProgramInTheSameProcessRefreshesThePath) {
    auto& shell = fake.add_process(500, u"sh");
    shell.info.create_time = 9;
    fake.image_paths[500] = u"/bin/sh";
    run(1000);
    // The creation time stays, so the counters still continue. The changed image name alone makes
    // the source read the path again.
    process(500).name = u"sleep";
    process(500).info.user_time = 10'000'000;
    fake.image_paths[500] = u"/usr/bin/sleep";
    run(2000);
    EXPECT_EQ(list[0].name, "sleep");
    EXPECT_EQ(list[0].path, "/usr/bin/sleep");
    EXPECT_DOUBLE_EQ(list[0].cpu, 1.0);  // still the same process
}

TEST_F(ProcessFixture, AnUnreadablePathStaysEmptyAndIsNotTriedAgain) {
    fake.add_process(600, u"guarded.exe");
    // The process can be opened but its name query fails, which is the path where a handle could
    // be left open.
    fake.image_name_fails.insert(600);
    run(1000);
    EXPECT_EQ(list[0].path, "");
    EXPECT_EQ(fake.open_handles, 0u);  // the handle was closed after the failing query
    fake.clear_calls();
    run(2000);
    // The failure is remembered along with the process, so an unreadable one doesn't cost an open
    // on every run.
    EXPECT_EQ(fake.count("OpenProcess"), 0u);
}

TEST_F(ProcessFixture, SnapshotBufferGrowsOnceAndKeepsItsSize) {
    // Each record takes 256 bytes plus 8 for the padded name, so 1100 of them need 290400 bytes,
    // more than the starting buffer holds.
    for (uint64_t pid = 1; pid <= 1100; ++pid) fake.add_process(pid * 4, u"x");
    ASSERT_GT(fake.process_bytes(), 262144u);
    run(1000);
    EXPECT_EQ(list.size(), 1100u);
    EXPECT_EQ(source.buffer_size(), 524288u);
    // One query that was too small and one that succeeded.
    EXPECT_EQ(fake.count("NtQuerySystemInformation"), 2u);
    // Two records would fit the starting size, but the buffer doesn't shrink, which saves growing
    // it again later.
    fake.processes.resize(2);
    run(2000);
    EXPECT_EQ(source.buffer_size(), 524288u);
}

TEST_F(ProcessFixture, FailedSnapshotsGiveEmptyListsAndKeepTheLastState) {
    auto& app = fake.add_process(1200, u"app.exe");
    app.info.create_time = 5;
    run(10'000);
    process(1200).info.user_time += 40'000'000;

    // Each case breaks the fake in one way and puts it back, so the next case and the final good
    // run start from a working layer.
    struct Case {
        const char* what;
        std::function<void(FakeOs&)> set;
        std::function<void(FakeOs&)> undo;
    };
    const Case cases[] = {
        {"another status", [](FakeOs& f) { f.process_status = os::kStatusAccessDenied; },
         [](FakeOs& f) { f.process_status = os::kStatusSuccess; }},
        {"more than 64 MiB needed",
         [](FakeOs& f) {
             f.process_status = os::kStatusSuccess;
             f.on_query = [](uint32_t, void*, uint32_t, uint32_t* needed) {
                 *needed = 0x4000001;
                 return os::kStatusInfoLengthMismatch;
             };
         },
         [](FakeOs& f) { f.on_query = nullptr; }},
        {"a length past the buffer", [](FakeOs& f) { f.process_returned_answer = 262144 + 1; },
         [](FakeOs& f) { f.process_returned_answer.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(fake);
        // The list is given an entry first, so an empty result proves that the failed run cleared
        // it.
        list.resize(1);
        run(11'000);
        EXPECT_TRUE(list.empty());
        c.undo(fake);
    }
    // Measured against the last good list, 4 s earlier.
    run(14'000);
    // 4 s of cpu time over the 4 s since 10'000. Had a failed run at 11'000 moved the saved time,
    // the interval would be 3 s; had it dropped the process, the rate would be 0.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0].cpu, 1.0);
}

TEST_F(ProcessFixture, FiveTooSmallAnswersInARowGiveUp) {
    fake.add_process(8, u"x");
    size_t calls = 0;
    // However far the buffer grows, the answer asks for one byte more, so only a limit on the
    // attempts can end the loop.
    fake.on_query = [&](uint32_t, void*, uint32_t length, uint32_t* needed) {
        ++calls;
        *needed = length + 1;  // always a little more
        return os::kStatusInfoLengthMismatch;
    };
    run(1000);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(calls, 5u);
}

TEST_F(ProcessFixture, WithoutTheEntryPointNothingIsListed) {
    fake.entry_present = false;
    fake.add_process(8, u"x");
    run(1000);
    // A second run shows that the absent entry point is remembered and not looked up again.
    run(2000);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(fake.entry_lookups, 1u);
}

TEST_F(ProcessFixture, AMalformedRecordEndsTheListAfterThoseBeforeIt) {
    fake.add_process(8, u"first");
    fake.add_process(12, u"second");
    fake.add_process(16, u"third");
    // Names are UTF-16, two bytes a unit, so a length of 3 bytes can't be valid.
    fake.corrupt_processes = [](uint8_t* b, uint32_t) {
        uint32_t second = 256 + 16;  // the first record with its padded name
        uint16_t odd = 3;
        std::memcpy(b + second + 56, &odd, 2);
    };
    run(1000);
    // The third record is intact but is dropped too: once a record is malformed, its link to the
    // next can't be relied on.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "first");
}

// Records serialised by the fake, then broken one field at a time.
TEST(ParseProcessBuffer, StopsAtTheFirstMalformedRecord) {
    struct Case {
        const char* what;
        std::function<void(uint8_t* buffer, size_t second)> corrupt;
        size_t kept;
    };
    // Writes as many bytes as the value's type has, so the type named in each case sets the
    // field's width. memcpy also works at unaligned addresses.
    auto put = [](uint8_t* at, auto value) { std::memcpy(at, &value, sizeof value); };
    const Case cases[] = {
        {"well formed", [](uint8_t*, size_t) {}, 3},
        {"pid above 31 bits", [&](uint8_t* b, size_t s) { put(b + s + 80, uint64_t{0x80000000}); }, 1},
        {"odd name length", [&](uint8_t* b, size_t s) { put(b + s + 56, uint16_t{5}); }, 1},
        {"name longer than its maximum", [&](uint8_t* b, size_t s) { put(b + s + 58, uint16_t{2}); }, 1},
        {"next offset below a record", [&](uint8_t* b, size_t s) { put(b + s, uint32_t{128}); }, 1},
        {"next offset not a multiple of 8", [&](uint8_t* b, size_t s) { put(b + s, uint32_t{268}); }, 1},
        {"next offset past the end", [&](uint8_t* b, size_t s) { put(b + s, uint32_t{4096}); }, 1},
        {"name before the buffer",
         [&](uint8_t* b, size_t s) { put(b + s + 64, reinterpret_cast<uint64_t>(b) - 16); }, 1},
        {"name running past the end",
         [&](uint8_t* b, size_t s) { put(b + s + 64, reinterpret_cast<uint64_t>(b) + 800 - 2); }, 1},
    };
    // Each case gets a fresh fake and buffer, so one broken field can't affect the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeOs fake;
        fake.add_process(8, u"one");
        fake.add_process(12, u"two");
        fake.add_process(16, u"three");
        std::vector<uint8_t> buffer(4096);
        uint32_t returned = 0;
        ASSERT_EQ(fake.nt_query_system_information(os::kSystemProcessInformation, buffer.data(),
                                                   static_cast<uint32_t>(buffer.size()), &returned),
                  os::kStatusSuccess);
        // Three records of 256 bytes are 768, and the names add 32. The end of the data is this
        // length, not the 4096 bytes of the buffer, and the cases that run past the end depend on
        // that.
        ASSERT_EQ(returned, 800u);  // names padded to 8, 8 and 16 bytes
        // The second record starts at 264, after the first record and its 8 bytes of name.
        c.corrupt(buffer.data(), 256 + 8);
        auto entries = parse_process_buffer(buffer.data(), returned);
        // Breaking the second record leaves one entry: the broken record itself is not kept.
        ASSERT_EQ(entries.size(), c.kept);
        EXPECT_EQ(entries[0].image_name, u"one");
        if (c.kept == 3) {
            EXPECT_EQ(entries[2].image_name, u"three");
        }
    }
    EXPECT_TRUE(parse_process_buffer(nullptr, 4096).empty());
    // One byte less than a record's fixed part, so not even the first can be read.
    uint8_t small[255] = {};
    EXPECT_TRUE(parse_process_buffer(small, sizeof small).empty());
}

}  // namespace
}  // namespace zt::win
