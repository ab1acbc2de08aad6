// The process source on the scripted layer, on a fixture tree and on this
// machine.
#include "win/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "fake_os.h"
#include "win/os_linux.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;
using test::FakeOs;

const ProcessInfo* find_pid(const std::vector<ProcessInfo>& list, uint32_t pid) {
    for (const auto& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

// --- the scripted layer ---------------------------------------------------------

struct ProcessFixture : ::testing::Test {
    FakeOs fake;
    Processes source{fake};
    std::vector<ProcessInfo> list;

    FakeOs::Process& process(uint64_t pid) {
        for (auto& p : fake.processes)
            if (p.info.unique_process_id == pid) return p;
        throw std::runtime_error("no such process");
    }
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
    EXPECT_EQ(a->cpu, 0.0);
    EXPECT_EQ(a->disk_read, 0.0);
    EXPECT_EQ(a->user, "");
    EXPECT_EQ(find_pid(list, 77)->name, "PID 77");
    EXPECT_EQ(find_pid(list, 77)->path, "");
    EXPECT_EQ(fake.open_handles, 0u);
    EXPECT_EQ(source.buffer_size(), 262144u);
}

TEST_F(ProcessFixture, RatesComeFromTheSameProcessInThePreviousList) {
    auto& app = fake.add_process(1200, u"app.exe");
    app.info.create_time = 5;
    fake.image_paths[1200] = u"C:\\app.exe";
    run(10'000);
    process(1200).info.user_time += 6'000'000;
    process(1200).info.kernel_time += 4'000'000;
    process(1200).info.read_transfer_count += 600;
    process(1200).info.write_transfer_count += 2000;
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
    fake.processes.pop_back();  // 301 exited
    process(300).info.create_time = 2;  // 300 is a new process
    process(300).info.user_time = 50'000'000;
    fake.image_paths[300] = u"C:\\new.exe";
    fake.clear_calls();
    run(2000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cpu, 0.0);
    EXPECT_EQ(list[0].path, "C:\\new.exe");
    EXPECT_EQ(fake.count("OpenProcess"), 1u);

    // 301 comes back: it is new, not the one that left.
    fake.add_process(301, u"b.exe").info.create_time = 1;
    process(301).info.user_time = 90'000'000;
    run(3000);
    EXPECT_EQ(find_pid(list, 301)->cpu, 0.0);
}

TEST_F(ProcessFixture, AnotherProgramInTheSameProcessRefreshesThePath) {
    auto& shell = fake.add_process(500, u"sh");
    shell.info.create_time = 9;
    fake.image_paths[500] = u"/bin/sh";
    run(1000);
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
    fake.image_name_fails.insert(600);
    run(1000);
    EXPECT_EQ(list[0].path, "");
    EXPECT_EQ(fake.open_handles, 0u);  // the handle was closed after the failing query
    fake.clear_calls();
    run(2000);
    EXPECT_EQ(fake.count("OpenProcess"), 0u);
}

TEST_F(ProcessFixture, SnapshotBufferGrowsOnceAndKeepsItsSize) {
    for (uint64_t pid = 1; pid <= 1100; ++pid) fake.add_process(pid * 4, u"x");
    ASSERT_GT(fake.process_bytes(), 262144u);
    run(1000);
    EXPECT_EQ(list.size(), 1100u);
    EXPECT_EQ(source.buffer_size(), 524288u);
    EXPECT_EQ(fake.count("NtQuerySystemInformation"), 2u);
    fake.processes.resize(2);
    run(2000);
    EXPECT_EQ(source.buffer_size(), 524288u);
}

TEST_F(ProcessFixture, FailedSnapshotsGiveEmptyListsAndKeepTheLastState) {
    auto& app = fake.add_process(1200, u"app.exe");
    app.info.create_time = 5;
    run(10'000);
    process(1200).info.user_time += 40'000'000;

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
        list.resize(1);
        run(11'000);
        EXPECT_TRUE(list.empty());
        c.undo(fake);
    }
    // Measured against the last good list, 4 s earlier.
    run(14'000);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_DOUBLE_EQ(list[0].cpu, 1.0);
}

TEST_F(ProcessFixture, FiveTooSmallAnswersInARowGiveUp) {
    fake.add_process(8, u"x");
    size_t calls = 0;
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
    run(2000);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(fake.entry_lookups, 1u);
}

TEST_F(ProcessFixture, AMalformedRecordEndsTheListAfterThoseBeforeIt) {
    fake.add_process(8, u"first");
    fake.add_process(12, u"second");
    fake.add_process(16, u"third");
    fake.corrupt_processes = [](uint8_t* b, uint32_t) {
        uint32_t second = 256 + 16;  // the first record with its padded name
        uint16_t odd = 3;
        std::memcpy(b + second + 56, &odd, 2);
    };
    run(1000);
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
        ASSERT_EQ(returned, 800u);  // names padded to 8, 8 and 16 bytes
        c.corrupt(buffer.data(), 256 + 8);
        auto entries = parse_process_buffer(buffer.data(), returned);
        ASSERT_EQ(entries.size(), c.kept);
        EXPECT_EQ(entries[0].image_name, u"one");
        if (c.kept == 3) {
            EXPECT_EQ(entries[2].image_name, u"three");
        }
    }
    EXPECT_TRUE(parse_process_buffer(nullptr, 4096).empty());
    uint8_t small[255] = {};
    EXPECT_TRUE(parse_process_buffer(small, sizeof small).empty());
}

// --- the Linux layer on a fixture tree ------------------------------------------

os::LinuxRoots fixture_roots() {
    std::string base = std::string(ZT_TEST_DATA_DIR) + "/processes";
    return {base + "/proc", base + "/sys", base + "/dev"};
}

TEST(LinuxProcesses, FixtureTreeGivesEveryProcessWhateverItsName) {
    os::LinuxOs os(fixture_roots());
    Processes source(os);
    std::vector<ProcessInfo> list;
    source.list(list, 1000);
    std::vector<uint32_t> pids;
    for (const auto& p : list) pids.push_back(p.pid);
    std::sort(pids.begin(), pids.end());  // a fixture folder lists in its own order
    // 103 vanished before its files were read; "acpi" is no process.
    EXPECT_EQ(pids, (std::vector<uint32_t>{1, 2, 4, 100, 101, 102}));

    const ProcessInfo* init = find_pid(list, 1);
    EXPECT_EQ(init->name, "init");
    EXPECT_EQ(init->path, "/sbin/init");
    EXPECT_EQ(init->working_set, 4000u * 1024);
    EXPECT_EQ(init->private_bytes, 1000u * 1024);
    EXPECT_EQ(init->flags, kProcessSystem);

    const ProcessInfo* spaced = find_pid(list, 100);
    EXPECT_EQ(spaced->name, "a b) (c");
    EXPECT_EQ(spaced->ppid, 1u);
    EXPECT_EQ(spaced->threads, 3u);
    EXPECT_EQ(spaced->path, "/usr/bin/hostile");  // without " (deleted)"
    EXPECT_EQ(spaced->working_set, 2048u * 1024);
    EXPECT_EQ(spaced->private_bytes, (1024u + 512u) * 1024);
    EXPECT_EQ(spaced->flags, 0u);

    const ProcessInfo* odd = find_pid(list, 101);
    EXPECT_EQ(odd->name, "\xEF\xBF\xBDx\n) R 9 9 (");
    EXPECT_EQ(odd->ppid, 100u);
    EXPECT_EQ(odd->threads, 7u);
    EXPECT_EQ(odd->path, "/opt/\xC3\xA9t\xC3\xA9/run");

    EXPECT_EQ(find_pid(list, 2)->working_set, 0u);  // a kernel thread
    EXPECT_EQ(find_pid(list, 2)->path, "");
    EXPECT_EQ(find_pid(list, 4)->name, "System");
    EXPECT_EQ(find_pid(list, 102)->name, "secret");
}

TEST(LinuxProcesses, SnapshotRecordsCarryTimesAndTransfersAndFollowTheSizeProtocol) {
    os::LinuxOs os(fixture_roots());
    auto entry = os.nt_query_system_information_entry();
    uint32_t needed = 0;
    std::vector<uint8_t> small(300);
    EXPECT_EQ((os.*entry)(os::kSystemProcessInformation, small.data(), 300, &needed), os::kStatusInfoLengthMismatch);
    // init, kthreadd, "", "a b) (c", U+FFFD "x\n) R 9 9 (", secret: names padded to 8 bytes
    EXPECT_EQ(needed, 6u * 256 + 8 + 16 + 0 + 16 + 24 + 16);
    std::vector<uint8_t> buffer(needed);
    uint32_t returned = 0;
    ASSERT_EQ((os.*entry)(os::kSystemProcessInformation, buffer.data(), needed, &returned), os::kStatusSuccess);
    EXPECT_EQ(returned, needed);
    auto entries = parse_process_buffer(buffer.data(), returned);
    ASSERT_EQ(entries.size(), 6u);
    const uint64_t k = 10'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    auto record = [&](uint64_t pid) {
        for (const auto& e : entries)
            if (e.info.unique_process_id == pid) return e.info;
        ADD_FAILURE() << "no pid " << pid;
        return os::SystemProcessInformation{};
    };
    const auto spaced = record(100);
    EXPECT_EQ(spaced.unique_process_id, 100u);
    EXPECT_EQ(static_cast<uint64_t>(spaced.user_time), 250 * k);
    EXPECT_EQ(static_cast<uint64_t>(spaced.kernel_time), 50 * k);
    EXPECT_EQ(static_cast<uint64_t>(spaced.create_time), 116444736000000000ull + 1700000000ull * 10'000'000ull + 5000 * k);
    EXPECT_EQ(spaced.read_transfer_count, 4096);
    EXPECT_EQ(spaced.write_transfer_count, 8192);
    EXPECT_EQ(record(102).read_transfer_count, 0);  // its io cannot be read
    EXPECT_EQ(record(102).working_set_size, 8u * 1024);
    EXPECT_EQ(record(101).inherited_from_unique_process_id, 100u);
    EXPECT_EQ(record(1).number_of_threads, 1u);
}

TEST(LinuxProcesses, ImagePathCallsFollowTheirProtocol) {
    os::LinuxOs os(fixture_roots());
    os::Handle h = os.open_process(os::kProcessQueryLimitedInformation, false, 100);
    ASSERT_NE(h, os::Handle::null);
    char16_t path[32];
    uint32_t size = 16;  // "/usr/bin/hostile" is 16 units: no room for the terminator
    EXPECT_FALSE(os.query_full_process_image_name(h, 0, path, &size));
    EXPECT_EQ(os.get_last_error(), os::kErrorInsufficientBuffer);
    size = 17;
    ASSERT_TRUE(os.query_full_process_image_name(h, 0, path, &size));
    EXPECT_EQ(std::u16string(path, size), u"/usr/bin/hostile");
    EXPECT_TRUE(os.close_handle(h));
    EXPECT_FALSE(os.close_handle(h));
    EXPECT_EQ(os.get_last_error(), os::kErrorInvalidHandle);
    size = 32;
    EXPECT_FALSE(os.query_full_process_image_name(h, 0, path, &size));
    EXPECT_EQ(os.open_process(os::kProcessQueryLimitedInformation, false, 999), os::Handle::null);
    EXPECT_EQ(os.open_process(0x1F0FFF, false, 100), os::Handle::null);  // only the limited right
    os::Handle kernel = os.open_process(os::kProcessQueryLimitedInformation, false, 2);
    ASSERT_NE(kernel, os::Handle::null);
    size = 32;
    EXPECT_FALSE(os.query_full_process_image_name(kernel, 0, path, &size));  // no program
    os.close_handle(kernel);
}

// --- this machine -----------------------------------------------------------------

double process_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

std::string read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

uint32_t status_threads() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return static_cast<uint32_t>(std::stoul(line.substr(8)));
    return 0;
}

TEST(LiveProcesses, ListsThisProcessWithItsThreadsAndRisingProcessorUse) {
    os::LinuxOs os;
    Processes source(os);
    std::vector<ProcessInfo> list;
    auto self = static_cast<uint32_t>(::getpid());

    // Two more threads that wait.
    std::mutex m;
    std::unique_lock hold(m);
    std::thread t1([&] { std::lock_guard l(m); });
    std::thread t2([&] { std::lock_guard l(m); });
    ::usleep(10000);

    source.list(list, now_ms());
    const ProcessInfo* me = find_pid(list, self);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(me->name, read_first_line("/proc/self/comm"));
    EXPECT_EQ(me->path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(me->ppid, static_cast<uint32_t>(::getppid()));
    EXPECT_GE(me->threads, 3u);
    EXPECT_EQ(me->threads, status_threads());
    EXPECT_GT(me->working_set, 0u);
    EXPECT_GT(me->private_bytes, 0u);
    EXPECT_EQ(me->cpu, 0.0);
    EXPECT_NE(find_pid(list, 1), nullptr);

    double start = process_cpu_seconds();
    volatile uint64_t spin = 0;
    while (process_cpu_seconds() - start < 0.3) spin = spin + 1;
    source.list(list, now_ms());
    me = find_pid(list, self);
    ASSERT_NE(me, nullptr);
    EXPECT_GT(me->cpu, 0.0);
    EXPECT_LE(me->cpu, static_cast<double>(std::thread::hardware_concurrency()) + 0.5);

    hold.unlock();
    t1.join();
    t2.join();
}

// A child that renames itself, says so on a pipe, and waits for its
// other pipe to close.
struct RenamedChild {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    explicit RenamedChild(const char* name, bool through_comm) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            if (through_comm) {
                int fd = ::open("/proc/self/comm", O_WRONLY);
                if (fd >= 0) {
                    (void)!::write(fd, name, std::strlen(name));
                    ::close(fd);
                }
            } else {
                ::prctl(PR_SET_NAME, name, 0, 0, 0);
            }
            (void)!::write(ready[1], "x", 1);
            char c;
            (void)!::read(go[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char c;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
    }
    void finish() {
        if (pid <= 0) return;
        ::close(go[1]);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~RenamedChild() { finish(); }
};

TEST(LiveProcesses, HostileNamesArriveWholeAndAnExitedChildDisappears) {
    os::LinuxOs os;
    Processes source(os);
    std::vector<ProcessInfo> list;
    struct Case {
        const char* name;
        bool through_comm;
        std::string expected;
    };
    const Case cases[] = {
        {"a b) (c\xff", false, "a b) (c\xEF\xBF\xBD"},
        {") 1 2 (x y", true, ") 1 2 (x y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        RenamedChild child(c.name, c.through_comm);
        ASSERT_GT(child.pid, 0);
        source.list(list, now_ms());
        const ProcessInfo* p = find_pid(list, static_cast<uint32_t>(child.pid));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->name, c.expected);
        EXPECT_EQ(p->ppid, static_cast<uint32_t>(::getpid()));
        EXPECT_EQ(p->threads, 1u);
        auto gone = static_cast<uint32_t>(child.pid);
        child.finish();
        source.list(list, now_ms());
        EXPECT_EQ(find_pid(list, gone), nullptr);
        EXPECT_NE(find_pid(list, static_cast<uint32_t>(::getpid())), nullptr);
    }
}

TEST(LiveProcesses, AnExecRefreshesTheImagePath) {
    std::string sleep_path;
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"})
        if (::access(candidate, X_OK) == 0) {
            sleep_path = fs::canonical(candidate).string();
            break;
        }
    if (sleep_path.empty()) GTEST_SKIP() << "no sleep program";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(go[1]);
        char c;
        (void)!::read(go[0], &c, 1);
        ::execl(sleep_path.c_str(), "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(go[0]);
    os::LinuxOs os;
    Processes source(os);
    std::vector<ProcessInfo> list;
    source.list(list, now_ms());
    const ProcessInfo* before = find_pid(list, static_cast<uint32_t>(pid));
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->path, fs::read_symlink("/proc/self/exe").string());

    (void)!::write(go[1], "x", 1);
    ::close(go[1]);
    std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
    for (int i = 0; i < 500 && read_first_line(comm_path) != "sleep"; ++i) ::usleep(10000);
    source.list(list, now_ms());
    const ProcessInfo* after = find_pid(list, static_cast<uint32_t>(pid));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->name, "sleep");
    EXPECT_EQ(after->path, sleep_path);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace zt::win
