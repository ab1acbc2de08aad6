// The Linux layer's process calls on a fixture tree, and the process
// source on this machine.
#include "win/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "win/linux/linux_rig.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;

// The pointer aims into `list`, so the next source.list() on the same vector can leave it
// dangling. The tests below look a process up again after each listing, and a null result is how
// they see that a pid is gone.
const ProcessInfo* find_pid(const std::vector<ProcessInfo>& list, uint32_t pid) {
    for (const auto& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

// --- the Linux layer on a fixture tree ------------------------------------------

os::LinuxRoots fixture_roots() { return test::fixture_tree("processes"); }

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
    // In /proc/[pid]/stat the name stands in parentheses with the parent pid and the thread count
    // behind it. This name holds a ')' of its own, so a reader that ended it at the first one
    // would take the wrong fields for both.
    EXPECT_EQ(spaced->name, "a b) (c");
    EXPECT_EQ(spaced->ppid, 1u);
    EXPECT_EQ(spaced->threads, 3u);
    EXPECT_EQ(spaced->path, "/usr/bin/hostile");  // without " (deleted)"
    EXPECT_EQ(spaced->working_set, 2048u * 1024);
    // Private memory is a sum of two figures: 1024 KiB + 512 KiB = 1536 KiB, or 1572864 bytes.
    EXPECT_EQ(spaced->private_bytes, (1024u + 512u) * 1024);
    EXPECT_EQ(spaced->flags, 0u);

    const ProcessInfo* odd = find_pid(list, 101);
    // The leading bytes are U+FFFD in UTF-8, and the rest imitates stat fields. Cut at its first
    // ')', the name would leave "R 9 9", which reads as state R and parent 9 where the next check
    // wants 100.
    EXPECT_EQ(odd->name, "\xEF\xBF\xBDx\n) R 9 9 (");
    EXPECT_EQ(odd->ppid, 100u);
    EXPECT_EQ(odd->threads, 7u);
    EXPECT_EQ(odd->path, "/opt/\xC3\xA9t\xC3\xA9/run");

    EXPECT_EQ(find_pid(list, 2)->working_set, 0u);  // a kernel thread
    EXPECT_EQ(find_pid(list, 2)->path, "");
    // The record of pid 4 carries an empty name (the "" in the size sum of the next test), so
    // "System" is put in by the process source.
    EXPECT_EQ(find_pid(list, 4)->name, "System");
    EXPECT_EQ(find_pid(list, 102)->name, "secret");
}

TEST(LinuxProcesses, SnapshotRecordsCarryTimesAndTransfersAndFollowTheSizeProtocol) {
    os::LinuxOs os(fixture_roots());
    auto entry = os.nt_query_system_information_entry();
    uint32_t needed = 0;
    // Room for one 256-byte record but not for all six, so the call must fail and still report the
    // full size. Names count as UTF-16 without a terminator: "init" is 8 bytes and stays 8, "a b)
    // (c" is 14 and pads to 16. The six names take 80 bytes, which makes 1536 + 80 = 1616.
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
    // Units of 100 ns in one clock tick. At 100 ticks a second k is 100000, so 250 ticks of user
    // time become 25000000 units, or 2.5 s. Asking sysconf keeps the expected times right on a
    // machine with another tick rate.
    const uint64_t k = 10'000'000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    // Gives a copy, and for a missing pid a zeroed record after noting the failure, so the checks
    // that follow can still run.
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
    // All three parts are in 100 ns units before they are added: the offset is so already, the
    // seconds are scaled by 10000000 and the 5000 ticks by k.
    EXPECT_EQ(static_cast<uint64_t>(spaced.create_time), 116444736000000000ull + 1700000000ull * 10'000'000ull + 5000 * k);
    // Storage bytes (read_bytes, write_bytes), never every read and write (rchar, wchar).
    EXPECT_EQ(spaced.read_transfer_count, 1536);
    EXPECT_EQ(spaced.write_transfer_count, 2560);
    EXPECT_EQ(record(101).read_transfer_count, 0);  // 900 MB through read(), none of it from storage
    EXPECT_EQ(record(101).write_transfer_count, 0);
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
    // Going in, the size counts the terminator: 16 units + 1 = 17. Coming back it leaves the
    // terminator out, which is why the string built from `path` and `size` equals the bare path.
    size = 17;
    ASSERT_TRUE(os.query_full_process_image_name(h, 0, path, &size));
    EXPECT_EQ(std::u16string(path, size), u"/usr/bin/hostile");
    EXPECT_TRUE(os.close_handle(h));
    EXPECT_FALSE(os.close_handle(h));
    EXPECT_EQ(os.get_last_error(), os::kErrorInvalidHandle);
    // With 32 units there is room enough, so a refusal now comes from the closed handle and not
    // from the buffer.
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
    // This clock counts processor time of the whole process, not time passed. The spin loop that
    // uses it therefore does its full 0.3 s of work even when a busy machine gives the test little
    // time.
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

// The kernel's own count, to compare with the listing. The 8 skipped characters are "Threads:",
// and stoul passes over the blank after it. Without such a line the result is 0, which no running
// process can match.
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
    // While `hold` owns the mutex both threads stay blocked in their lock_guard, so they are alive
    // at both listings. With the main thread that makes at least 3.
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
    // A processor share needs two listings to compare, so the first one reports exactly zero.
    EXPECT_EQ(me->cpu, 0.0);
    EXPECT_NE(find_pid(list, 1), nullptr);

    double start = process_cpu_seconds();
    // The volatile keeps the compiler from dropping the additions as work without a result.
    volatile uint64_t spin = 0;
    while (process_cpu_seconds() - start < 0.3) spin = spin + 1;
    source.list(list, now_ms());
    me = find_pid(list, self);
    ASSERT_NE(me, nullptr);
    EXPECT_GT(me->cpu, 0.0);
    // The share counts processors, with 1.0 for one fully used. On a machine with 4 of them the
    // limit is 4.5, where the half leaves room for coarse time accounting.
    EXPECT_LE(me->cpu, static_cast<double>(std::thread::hardware_concurrency()) + 0.5);

    // Must come before the joins: the threads cannot end until they get the mutex.
    hold.unlock();
    t1.join();
    t2.join();
}

// A child that renames itself, says so on a pipe, and waits for its
// other pipe to close.
struct RenamedChild {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    // Returns only after the child's byte has arrived on `ready`, so the new name is in place
    // before the test lists it. When a pipe or the fork fails, pid stays -1 and the caller's
    // ASSERT_GT stops the test.
    explicit RenamedChild(const char* name, bool through_comm) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            // The two ways a Linux process can rename itself. The kernel keeps 15 bytes of a name,
            // and the test's names, of 8 and 10 bytes, fit whole.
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
            // Blocks until the parent closes its end of `go`. The child has closed its own copy of
            // the write end, since the read would otherwise never see the end of the pipe.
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
    // Closing `go` lets the child exit, and waitpid then reaps it; unreaped it would stay in /proc
    // as a zombie. Setting pid to -1 makes a second call, such as the destructor's, do nothing.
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
        // Saved first, because finish() resets child.pid to -1.
        auto gone = static_cast<uint32_t>(child.pid);
        child.finish();
        source.list(list, now_ms());
        EXPECT_EQ(find_pid(list, gone), nullptr);
        EXPECT_NE(find_pid(list, static_cast<uint32_t>(::getpid())), nullptr);
    }
}

// A child that waits for start(), runs `work`, says so on a pipe and waits
// for finish(), so the test lists it before and after its work.
struct WorkingChild {
    pid_t pid = -1;
    int go[2] = {-1, -1}, done[2] = {-1, -1};
    // The child stays blocked before its work, so a first listing sees it idle. It blocks again
    // after reporting done, which keeps its /proc files readable while the test compares figures.
    explicit WorkingChild(const std::function<void()>& work) {
        if (::pipe(go) != 0 || ::pipe(done) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(done[0]);
            char c;
            (void)!::read(go[0], &c, 1);
            work();
            (void)!::write(done[1], "x", 1);
            (void)!::read(go[0], &c, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(done[1]);
    }
    void start() { (void)!::write(go[1], "x", 1); }
    // False when the child ended without its byte: the parent holds no write end of `done`, so the
    // read then meets the end of the pipe and does not hang.
    bool wait_done() {
        char c;
        return ::read(done[0], &c, 1) == 1;
    }
    // Closing `go` ends either of the child's reads. A child that was never started therefore runs
    // its work now, and waitpid waits for that too.
    ~WorkingChild() {
        if (pid <= 0) return;
        ::close(go[1]);
        ::close(done[0]);
        ::waitpid(pid, nullptr, 0);
    }
};

// A field of /proc/[pid]/io read here (0 when absent).
uint64_t io_field(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    // Matching at the start of the line keeps "write_bytes" from picking up
    // "cancelled_write_bytes".
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ": ", 0) == 0) return std::stoull(line.substr(key.size() + 2));
    return 0;
}

// The processor seconds /proc/[pid]/stat gives a process (user + system).
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may itself hold ')', so only the last one ends it. Two characters further is the
    // state, field 3, where the loop starts counting; fields 14 and 15 are the user and system
    // ticks.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The child's figures over its work: the list before start() and after it.
struct Measured {
    ProcessInfo after;
    double seconds = 0.0;
};
// One Processes object makes both listings, since the second one's rates rest on what the first
// one saw. The child's record is copied out because `list` ends with this call.
Measured measure(WorkingChild& child) {
    os::LinuxOs os;
    Processes source(os);
    std::vector<ProcessInfo> list;
    int64_t before = now_ms();
    source.list(list, before);
    child.start();
    EXPECT_TRUE(child.wait_done());
    int64_t after = now_ms();
    source.list(list, after);
    Measured m;
    if (const ProcessInfo* p = find_pid(list, static_cast<uint32_t>(child.pid))) m.after = *p;
    else ADD_FAILURE() << "the child is not listed";
    m.seconds = static_cast<double>(after - before) / 1000.0;
    return m;
}

TEST(LiveProcesses, CopyingZerosToNullIsProcessorWorkAndNoDiskTraffic) {
    if (!fs::exists("/proc/self/io")) GTEST_SKIP() << "no per-process I/O accounting";
    std::vector<char> block(1 << 16);
    WorkingChild child([&] {
        int in = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
        int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < end)
            if (::read(in, block.data(), block.size()) > 0) (void)!::write(out, block.data(), block.size());
    });
    ASSERT_GT(child.pid, 0);
    uint64_t rchar_before = io_field(child.pid, "rchar");
    Measured m = measure(child);
    // It moved far more than a megabyte a second through read() and write().
    EXPECT_GT(io_field(child.pid, "rchar") - rchar_before, uint64_t{64} << 20);
    EXPECT_LT(m.after.disk_read, 1024.0 * 1024.0);
    EXPECT_LT(m.after.disk_write, 1024.0 * 1024.0);
    // Busy for as much of the interval as the machine let it run: the share
    // is the one /proc accounts, whatever the machine's load.
    ASSERT_GT(m.seconds, 0.0);
    // The child did next to nothing before start(), so its total processor time can stand for the
    // time used within the interval.
    const double accounted = cpu_seconds(child.pid) / m.seconds;
    EXPECT_GT(m.after.cpu, 0.0);
    EXPECT_NEAR(m.after.cpu, accounted, 0.05);
    EXPECT_LE(m.after.cpu, 1.5);
}

TEST(LiveProcesses, WritingAndSyncingAFileIsItsWriteRate) {
    if (!fs::exists("/proc/self/io")) GTEST_SKIP() << "no per-process I/O accounting";
    const fs::path file = fs::current_path() / ("zt-io-" + std::to_string(::getpid()));
    struct statfs where{};
    ASSERT_EQ(::statfs(fs::current_path().c_str(), &where), 0);
    // Files on these two stay in memory, so there would be no storage traffic to measure.
    constexpr long kTmpfs = 0x01021994, kRamfs = 0x858458f6;
    if (where.f_type == kTmpfs || where.f_type == kRamfs) GTEST_SKIP() << "the test's folder is in memory";
    constexpr size_t kBytes = size_t{64} << 20;
    std::vector<char> block(1 << 20, 'z');
    WorkingChild child([&] {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (size_t written = 0; fd >= 0 && written < kBytes; written += block.size())
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        // Keeps the child at work until its data has been handed to storage, so the measured
        // interval includes that time.
        if (fd >= 0) ::fsync(fd);
        if (fd >= 0) ::close(fd);
    });
    ASSERT_GT(child.pid, 0);
    uint64_t before = io_field(child.pid, "write_bytes");
    Measured m = measure(child);
    uint64_t accounted = io_field(child.pid, "write_bytes") - before;
    std::error_code ignored;
    EXPECT_EQ(fs::file_size(file, ignored), kBytes);
    // Removed before the skip and the assertion below, as both leave the test at once.
    fs::remove(file, ignored);
    if (accounted == 0) GTEST_SKIP() << "this filesystem does not account written bytes to the writer";
    ASSERT_GT(m.seconds, 0.0);
    // If the 64 MiB take 2 s, this is 32 MiB a second: writes between 16 and 64 pass, and reads
    // must stay under 4.
    const double expected = static_cast<double>(kBytes) / m.seconds;
    EXPECT_GT(m.after.disk_write, expected / 2);
    EXPECT_LT(m.after.disk_write, expected * 2);
    EXPECT_LT(m.after.disk_read, expected / 8);
}

TEST(LiveProcesses, AnExecRefreshesTheImagePath) {
    std::string sleep_path;
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"})
        if (::access(candidate, X_OK) == 0) {
            // /proc/[pid]/exe names the file behind symbolic links, so the expected path has to be
            // resolved the same way.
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
    // Until the exec the child runs the test's own program. This listing gives the source a path
    // for the pid that the exec makes stale, though the pid stays the same.
    EXPECT_EQ(before->path, fs::read_symlink("/proc/self/exe").string());

    (void)!::write(go[1], "x", 1);
    ::close(go[1]);
    std::string comm_path = "/proc/" + std::to_string(pid) + "/comm";
    // The exec happens some time after the byte is sent. Its sign is the new name in comm, awaited
    // for up to 500 * 10 ms = 5 s.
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
