/*
 * Drives Monitor through its public calls on simulated, scripted and replayed sources, and checks
 * what a reader sees after a known number of ticks. With a trace speed of 0 a poll runs one tick
 * on the calling thread, so frame counts and times can be checked exactly. With a non-zero speed a
 * test either calls tick() by hand or calls start() and checks bounds instead. Scripted sources
 * are handed over to the monitor, and the tests keep raw pointers to flip their flags between
 * ticks, so a flag has to be set before the tick that is meant to see it.
 */
#include "core/monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <tuple>

#include "core/errors.h"
#include "log_capture.h"
#include "scratch_folder.h"

using namespace zt;
using zt::test::LogCapture;

namespace {

// The zero speed selects step mode; tests that want the threaded behaviour overwrite trace_speed
// with 1.0 before building the monitor. A sample_ms of 0 asks for the default period, which the
// first test reads back as 1000.
MonitorConfig fake_config(uint32_t sample_ms = 0, bool processes = false) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.sample_ms = sample_ms;
    c.processes_enabled = processes;
    c.seed = 3;
    return c;
}

// Looks in the catalogue current at the time of the call, so an id kept across a rebuild may
// belong to another metric: net.rx moves by 5 in generation 2.
uint32_t id_of(const Monitor& m, const char* key) { return m.catalogue()->find(key); }

// A scripted source: `count` metrics "test.<name>.<i>", values = tick number.
class ScriptedBackend : public Backend {
public:
    ScriptedBackend(std::string name, uint32_t count, bool slow = false)
        : name_(std::move(name)), count_(count), slow_(slow) {}
    const char* name() const override { return name_.c_str(); }
    // Ids belong to the catalogue passed in, so the old ones are dropped first. A source placed
    // after one with 3 metrics starts at id 3, and at id 5 once that neighbour has grown to 5.
    void describe(Catalogue& catalogue) override {
        ++describes;
        ids_.clear();
        // The second add of the same key throws. By then the call is counted and ids_ is empty, so
        // this source writes nothing until a later describe succeeds.
        if (throw_on_describe) {
            MetricDescriptor dup;
            dup.key = "test.dup";
            catalogue.add(dup);
            catalogue.add(dup);
        }
        for (uint32_t i = 0; i < count_; ++i) {
            MetricDescriptor d;
            d.key = "test." + name_ + "." + std::to_string(i);
            d.label = d.key;
            ids_.push_back(catalogue.add(d));
        }
    }
    // The value is this source's own count of sample calls, not the monitor's tick. The two agree
    // while the source is sampled on each tick; a skipped source keeps showing its older number.
    void sample(SampleFrame& frame) override {
        ++samples;
        for (uint32_t id : ids_) {
            // ASSERT_LT returns from sample() on failure, so an id from a larger catalogue is
            // reported before it can write past the end of the frame.
            ASSERT_LT(id, frame.values.size()) << "a source wrote outside the frame";
            frame.set(id, static_cast<double>(samples));
        }
        if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    }
    // Reading the flag clears it, so one change is reported once. After a failed rebuild the
    // monitor has to remember by itself that a retry is due.
    bool layout_changed() override { return std::exchange(change, false); }
    bool is_slow() const override { return slow_; }

    std::string name_;
    uint32_t count_;
    bool slow_;
    bool change = false;
    bool throw_on_describe = false;
    int sleep_ms = 0;
    // Plain integers without a lock: the tests that read these counters also run the ticks on
    // their own thread.
    int describes = 0;
    int samples = 0;
    std::vector<uint32_t> ids_;
};

// A monitor on the scripted sources "a", "b" and "tail" (two metrics each
// unless said), checking the layout on every 10th tick as a threaded one does.
struct ThreeSources {
    // Borrowed pointers: the monitor owns the three sources, so these dangle once it is destroyed.
    ScriptedBackend* a;
    ScriptedBackend* b;
    ScriptedBackend* tail;
    std::unique_ptr<Monitor> monitor;
};

// Speed 1.0 turns step mode off and start() is not called, so no thread runs and the test decides
// when tick() happens. The order of the sources fixes the ids: with a_count 3, a has 0 to 2, b has
// 3 and 4, tail has 5 and 6.
ThreeSources three_sources(uint32_t a_count) {
    MonitorConfig c;
    c.trace_speed = 1.0;
    ThreeSources out{};
    // Each tuple carries the address of a member of out, which lets one loop fill all three
    // pointers.
    for (auto [name, count, slot] : {std::tuple{"a", a_count, &out.a}, std::tuple{"b", 2u, &out.b},
                                     std::tuple{"tail", 2u, &out.tail}}) {
        // The raw pointer must be stored before the move below, which leaves source null.
        auto source = std::make_unique<ScriptedBackend>(name, count);
        *slot = source.get();
        c.backends.push_back(std::move(source));
    }
    out.monitor = std::make_unique<Monitor>(std::move(c));
    return out;
}

}  // namespace

TEST(Monitor, StepModeStampsFramesFromTheStepEpoch) {
    Monitor m(fake_config());
    EXPECT_TRUE(m.step_mode());
    EXPECT_EQ(m.sample_ms(), 1000u);
    EXPECT_EQ(m.process_ms(), 2000u);
    zt_monitor_status st{};
    // Frame times come from the tick index, not from the wall clock: the third poll has i = 2 and
    // reports kStepEpochMs + 2000 with 3 frames.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m.poll(st), 1);
        EXPECT_EQ(st.t_ms, kStepEpochMs + 1000 * i);
        EXPECT_EQ(st.frames, static_cast<uint64_t>(i + 1));
    }
    // In step mode the poll itself would run the tick, so a paused one has nothing new and returns
    // 0.
    m.set_paused(true);
    EXPECT_EQ(m.poll(st), 0);
}

TEST(Monitor, ConstructionErrors) {
    struct Case {
        uint32_t backend;
        const char* text;
    };
    for (const Case& k : {Case{ZT_BACKEND_TRACE, "trace_path is empty"}, Case{7, "unknown backend"}}) {
        MonitorConfig c;
        c.backend = k.backend;
        // The starting text makes a constructor that does not throw fail the comparison below,
        // rather than pass unnoticed.
        std::string text = "no error";
        try {
            Monitor m(std::move(c));
        } catch (const ArgumentError& e) {
            text = e.what();
        }
        EXPECT_EQ(text, k.text);
    }
    MonitorConfig s;
    s.backend = ZT_BACKEND_SYSTEM;
    s.trace_speed = 0.0;
    s.processes_enabled = false;
    Monitor sys(std::move(s));
    EXPECT_FALSE(sys.step_mode()) << "the system source never steps";
}

TEST(Monitor, SimulatedRebuildsAtTicks120And240) {
    LogCapture log;
    Monitor m(fake_config());
    const uint32_t load = id_of(m, "cpu.load");
    const uint32_t rx = id_of(m, "net.rx");
    zt_monitor_status st{};
    // Ticks count from 0: these polls run ticks 0 to 119, which leaves tick 120 for the next one.
    for (int i = 0; i < 120; ++i) m.poll(st);
    EXPECT_EQ(m.generation(), 1u);
    m.poll(st);  // tick 120 rebuilds before sampling
    EXPECT_EQ(m.generation(), 2u);
    EXPECT_EQ(st.generation, 2u);
    EXPECT_EQ(m.catalogue()->size(), 81u);
    // The rebuild adds 81 - 76 = 5 metrics and they all land ahead of net.rx, so its id grows by
    // 5. History therefore has to follow the key, not the id.
    EXPECT_EQ(id_of(m, "net.rx"), rx + 5);
    EXPECT_TRUE(log.contains(ZT_LOG_INFO, "catalogue generation 2: 81 metrics"));

    zt_ring_view ring{};
    ASSERT_TRUE(m.ring_info(static_cast<int32_t>(id_of(m, "cpu.load")), ring));
    // 120 samples from before the rebuild plus the one taken on tick 120.
    EXPECT_EQ(ring.count, 121u) << "cpu.load keeps its ring";
    ASSERT_TRUE(m.ring_info(static_cast<int32_t>(id_of(m, "disk.disk4.read")), ring));
    EXPECT_EQ(ring.count, 1u) << "a new metric starts empty";

    // Runs ticks 121 to 240; the last of them rebuilds again and removes the five metrics, so the
    // ids return to their first values.
    for (int i = 0; i < 120; ++i) m.poll(st);
    EXPECT_EQ(m.generation(), 3u);
    EXPECT_EQ(m.catalogue()->size(), 76u);
    EXPECT_EQ(id_of(m, "net.rx"), rx);
    EXPECT_EQ(id_of(m, "cpu.load"), load);
    EXPECT_TRUE(log.contains(ZT_LOG_INFO, "catalogue generation 3: 76 metrics"));

    // By key: a metric that left has no live ring but keeps its history; a
    // metric that stayed answers the same points as by id.
    EXPECT_TRUE(m.ring_by_key("disk.disk4.read", 0, 0, INT64_MAX).empty());
    // The second argument picks the store: 0 is the live ring, 1 the history. The metric was
    // present for ticks 120 to 239, two minutes of samples at 1000 ms each.
    EXPECT_FALSE(m.ring_by_key("disk.disk4.read", 1, 0, INT64_MAX).empty());
    EXPECT_EQ(m.ring_by_key("cpu.load", 0, 0, INT64_MAX).size(),
              m.ring(static_cast<int32_t>(load), 0, 0, INT64_MAX).size());
}

TEST(Monitor, SlowSourceIsCarriedOverExceptOnRebuild) {
    MonitorConfig c;
    c.trace_speed = 0.0;
    auto fast = std::make_unique<ScriptedBackend>("fast", 1);
    auto slow = std::make_unique<ScriptedBackend>("slow", 2, true);
    // Taken before the unique_ptr moves into the config, because the test later needs to read the
    // counter and set the change flag.
    ScriptedBackend* s = slow.get();
    c.backends.push_back(std::move(fast));
    c.backends.push_back(std::move(slow));
    Monitor m(std::move(c));
    zt_monitor_status st{};
    const int32_t slow0 = static_cast<int32_t>(id_of(m, "test.slow.0"));
    zt_sample sample{};
    for (int i = 0; i < 5; ++i) {
        m.poll(st);
        m.read_latest(&slow0, 1, &sample);
        EXPECT_EQ(sample.status, 0u);
        // The source writes its own call count, so a second sampling would show 2.0 here. Status 0
        // means that a carried value still counts as valid.
        EXPECT_EQ(sample.value, 1.0) << "sampled at tick 0 only, carried since";
    }
    EXPECT_EQ(s->samples, 1);
    // The sixth poll rebuilds, and the slow source is not due on it. The old value was stored
    // under an id of the previous catalogue, so it is reported missing instead of being carried
    // across.
    s->change = true;  // step mode checks the layout every tick
    m.poll(st);
    m.read_latest(&slow0, 1, &sample);
    EXPECT_EQ(sample.status, static_cast<uint32_t>(kSampleMissing)) << "not carried on the tick that rebuilt";
}

TEST(Monitor, FailedRebuildKeepsPublishedIdsAndRetriesAtTheNextCheck) {
    LogCapture log;
    auto [pa, pb, pt, monitor] = three_sources(3);
    Monitor& m = *monitor;
    ASSERT_FALSE(m.step_mode());
    zt_monitor_status st{};
    // Runs ticks 0 to 9, so that the next call is tick 10, where a threaded monitor checks the
    // layout.
    for (int i = 0; i < 10; ++i) m.tick();
    pa->count_ = 5;  // the first source grows: its ids shift everyone's
    pa->change = true;
    // Sources describe in order, so the failure splits them: a already holds ids 0 to 4 of the
    // abandoned catalogue, b holds none, and tail was not reached and keeps 5 and 6 of the
    // published one.
    pb->throw_on_describe = true;
    m.tick();  // tick 10: the rebuild throws inside b
    EXPECT_TRUE(log.contains(ZT_LOG_ERROR, "catalogue rebuild failed: duplicate metric key test.dup"));
    EXPECT_EQ(m.generation(), 1u);
    ASSERT_EQ(m.poll(st), 1);
    EXPECT_EQ(st.frames, 11u) << "frames keep being committed";
    CataloguePtr cat = m.catalogue();
    // Still 3 + 2 + 2 metrics: the published catalogue is replaced only when a rebuild succeeds.
    EXPECT_EQ(cat->size(), 7u);
    // a is sampled into the abandoned catalogue and mapped back by key; its
    // new metrics have no published id; tail still writes its own ids.
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < cat->size(); ++i) ids.push_back(static_cast<int32_t>(i));
    std::vector<zt_sample> out(ids.size());
    m.read_latest(ids.data(), static_cast<int32_t>(ids.size()), out.data());
    EXPECT_EQ(out[cat->find("test.a.0")].status, 0u);
    // This is the eleventh sample call of a, so the value is fresh and not one left from before
    // the failure.
    EXPECT_EQ(out[cat->find("test.a.0")].value, 11.0);
    // In the abandoned catalogue id 3 is test.a.3, but in the published one it is test.b.0.
    // Copying the values of a by id would show 11.0 under b; the missing status shows that this
    // did not happen.
    EXPECT_EQ(out[cat->find("test.b.0")].status, static_cast<uint32_t>(kSampleMissing));
    EXPECT_EQ(out[cat->find("test.tail.1")].status, 0u);

    const int describes = pb->describes;
    // Ticks 11 to 19. The describe count of b must stand still, since a failing rebuild on each
    // tick would be costly and fill the log.
    for (int i = 0; i < 9; ++i) m.tick();  // no retry before the next check
    EXPECT_EQ(pb->describes, describes);
    pb->throw_on_describe = false;
    m.tick();  // tick 20 retries though no source reports a change
    EXPECT_EQ(m.generation(), 2u);
    // 5 + 2 + 2, now that the larger a has been accepted.
    EXPECT_EQ(m.catalogue()->size(), 9u);
    m.tick();
    m.read_latest(ids.data(), 1, out.data());
    EXPECT_EQ(out[0].status, 0u);
}

// Both catalogues number the metrics alike here: a has 0 and 1, b has 2 and 3, tail has 4 and 5.
// Stale ids would thus look valid, and only the missing status can reveal that they were dropped.
TEST(Monitor, SecondFailedRebuildForgetsIdsOfTheFirstAbandonedCatalogue) {
    LogCapture log;
    auto [pa, pb, pt, monitor] = three_sources(2);
    Monitor& m = *monitor;
    for (int i = 0; i < 10; ++i) m.tick();
    pa->change = true;
    pt->throw_on_describe = true;
    m.tick();  // tick 10: a and b describe into a catalogue that tail abandons
    pt->throw_on_describe = false;
    pa->throw_on_describe = true;
    // Ticks 11 to 20. The second failure comes before b is reached, so b still holds ids from the
    // catalogue abandoned at tick 10, which the new failure has replaced.
    for (int i = 0; i < 10; ++i) m.tick();  // tick 20: the retry fails in a, before b describes
    auto lines = log.lines();
    // Exactly two error lines, for ticks 10 and 20, which also shows that the ticks in between
    // made no attempt.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         std::pair<int, std::string>(ZT_LOG_ERROR, "catalogue rebuild failed: duplicate metric key test.dup")),
              2);
    const int32_t b0 = static_cast<int32_t>(id_of(m, "test.b.0"));
    zt_sample sample{};
    m.read_latest(&b0, 1, &sample);
    EXPECT_EQ(sample.status, static_cast<uint32_t>(kSampleMissing)) << "b's ids belong to no kept catalogue";
    // 10 + 1 + 10 ticks: neither failure cost a frame.
    EXPECT_EQ(m.stamp().frames, 21u);

    pa->throw_on_describe = false;
    for (int i = 0; i < 10; ++i) m.tick();  // tick 30 rebuilds
    EXPECT_EQ(m.generation(), 2u);
    m.read_latest(&b0, 1, &sample);
    EXPECT_EQ(sample.status, 0u);
}

TEST(Monitor, ProcessesInStepModeAndSortOrders) {
    Monitor m(fake_config(0, true));
    zt_monitor_status st{};
    m.poll(st);
    auto by_name = m.processes(kSortName);
    ASSERT_EQ(by_name.size(), 12u);
    EXPECT_EQ(by_name.front().name, "Finder");
    EXPECT_EQ(by_name.back().name, "mds_stores");
    m.poll(st);
    auto by_cpu = m.processes(kSortCpu);
    // Descending order with ties allowed, hence GE and not GT.
    for (size_t i = 1; i < by_cpu.size(); ++i) EXPECT_GE(by_cpu[i - 1].cpu, by_cpu[i].cpu);
    std::string text;
    try {
        // 6 is not a known sort order, and the call throws instead of falling back to a default.
        m.processes(6);
    } catch (const ArgumentError& e) {
        text = e.what();
    }
    EXPECT_EQ(text, "unknown sort");
    // Switching off empties the list at once, without waiting for a tick, and the next poll must
    // not refill it. After switching on again a single poll is enough to bring the rows back.
    m.set_processes_enabled(false);
    EXPECT_TRUE(m.processes(kSortCpu).empty());
    m.poll(st);
    EXPECT_TRUE(m.processes(kSortCpu).empty());
    m.set_processes_enabled(true);
    m.poll(st);
    EXPECT_EQ(m.processes(kSortCpu).size(), 12u);
}

TEST(Monitor, ProcessesOffAtCreationStayOff) {
    Monitor m(fake_config(0, false));
    // The choice made at construction wins: enabling later has no effect on a monitor that was
    // created without processes.
    m.set_processes_enabled(true);
    zt_monitor_status st{};
    m.poll(st);
    m.poll(st);
    EXPECT_TRUE(m.processes(kSortCpu).empty());
}

namespace {
class NanProcesses : public ProcessSource {
public:
    // Replaces the contents of out instead of appending, so repeated refreshes keep five rows. The
    // pid equals the array index, which lets the test read the sorted order back from the pids.
    void list(std::vector<ProcessInfo>& out, int64_t) override {
        out.clear();
        const double cpu[] = {0.5, NAN, 2.0, NAN, 1.0};
        for (uint32_t i = 0; i < 5; ++i) {
            ProcessInfo p;
            p.pid = i;
            p.cpu = cpu[i];
            out.push_back(p);
        }
    }
};
}  // namespace

TEST(Monitor, NanSortsAsTheSmallestValue) {
    MonitorConfig c;
    c.trace_speed = 0.0;
    c.backends.push_back(std::make_unique<ScriptedBackend>("x", 1));
    c.process_source = std::make_unique<NanProcesses>();
    Monitor m(std::move(c));
    zt_monitor_status st{};
    m.poll(st);
    auto list = m.processes(kSortCpu);
    std::vector<uint32_t> pids;
    for (auto& p : list) pids.push_back(p.pid);
    // Descending by cpu: 2.0 is pid 2, 1.0 is pid 4, 0.5 is pid 0, then the two NaN rows in pid
    // order. A plain greater-than is false both ways for NaN, which breaks the strict weak
    // ordering that std::sort requires.
    EXPECT_EQ(pids, (std::vector<uint32_t>{2, 4, 0, 1, 3}));
}

TEST(Monitor, HistorySavedEvery60thTickAndAtDestruction) {
    // The process id in the name keeps parallel test runs apart. Clearing the folder first matters
    // because an old history file would be loaded and change the counts.
    auto dir = std::filesystem::temp_directory_path() / ("zt-monitor-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string path = (dir / "history.zth").string();
    {
        // One tick per minute, so each poll fills its own minute point and 60 polls give 60
        // points.
        MonitorConfig c = fake_config(60000);
        c.history_path = path;
        Monitor m(std::move(c));
        zt_monitor_status st{};
        for (int i = 0; i < 59; ++i) m.poll(st);
        EXPECT_FALSE(std::filesystem::exists(path));
        m.poll(st);
        EXPECT_TRUE(std::filesystem::exists(path));
        auto minute = m.ring(static_cast<int32_t>(id_of(m, "cpu.load")), 1, 0, INT64_MAX);
        EXPECT_EQ(minute.size(), 60u);
        // Deleting the file that tick 60 wrote means that a file found after the scope must come
        // from the destructor.
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << "saved once more when freed";
    {
        MonitorConfig c = fake_config(60000);
        c.history_path = path;
        Monitor again(std::move(c));
        // Read before any poll, so all 60 points come from the file.
        auto minute = again.ring(static_cast<int32_t>(id_of(again, "cpu.load")), 1, 0, INT64_MAX);
        EXPECT_EQ(minute.size(), 60u) << "the history survives a restart";
    }
    std::filesystem::remove_all(dir);
}

TEST(Monitor, UnwritableHistoryPathOnlyLogs) {
    LogCapture log;
    MonitorConfig c = fake_config();
    // Directories cannot be created under /proc, even by root, so the save fails whatever rights
    // the test runs with.
    c.history_path = "/proc/zt-no-such-dir/history.zth";
    Monitor m(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < 60; ++i) ASSERT_GE(m.poll(st), 0);
    bool logged = false;
    // rfind with position 0 tests for a prefix: the warning has to begin with "history: ".
    for (auto& [level, text] : log.lines()) logged |= level == ZT_LOG_WARN && text.rfind("history: ", 0) == 0;
    EXPECT_TRUE(logged);
    std::string error;
    // An explicit save hands the failure to its caller, while the periodic save above just logs it
    // and the ticks go on.
    EXPECT_EQ(m.save_history(error), ZT_ERR_IO);
    EXPECT_FALSE(error.empty());
}

#ifndef _WIN32
// A trace whose reader has stopped reading blocks the writer, never the
// readers: the frame is committed before its trace write starts.
TEST(Monitor, ReadersDoNotWaitForAStalledTraceWrite) {
    zt::test::ScratchFolder dir;
    const std::string path = dir.file("stalled.zttrace");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The read end is opened first because opening a FIFO for writing waits for a reader.
    // O_NONBLOCK lets this open return while there is no writer yet.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // One page: the file header takes it, and the catalogue record waits.
    ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    Monitor m(fake_config());
    std::string error;
    ASSERT_TRUE(m.start_trace(path, error)) << error;

    std::atomic<int> polls{0};
    std::thread ticker([&] {
        zt_monitor_status st{};
        // polls goes up after poll() returns, so it stays 0 for as long as the first tick is stuck
        // in its trace write.
        for (int i = 0; i < 3; ++i, ++polls) m.poll(st);
    });
    // Each read must answer while the first tick waits in its trace write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint64_t frames = 0;
    bool answered = true;
    std::future<uint64_t> read;  // one left waiting is only let go after the drain
    // A read of 0 frames means that the ticker has not committed yet, so the loop asks again. It
    // stops at the first frame, at a read that does not answer, or at the deadline.
    while (frames == 0 && answered && std::chrono::steady_clock::now() < deadline) {
        // Assigning over a future from std::async waits for its task. That does no harm here,
        // because the loop goes round again only after get() has taken the previous result.
        read = std::async(std::launch::async, [&] { return m.stamp().frames; });
        answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (answered) frames = read.get();
    }
    EXPECT_TRUE(answered) << "a reader waited for the trace write";
    // One committed frame together with zero finished polls is the point of the test: readers see
    // the frame while its tick is still blocked.
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(polls.load(), 0);
    int queued = 0;
    EXPECT_EQ(::ioctl(reader, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 8);  // the header alone

    // Drain the pipe so the ticker can finish.
    std::vector<char> buffer(65536);
    while (polls < 3) {
        // With nothing queued the non-blocking read returns -1, so the loop sleeps and tries again
        // until all three polls have returned.
        if (::read(reader, buffer.data(), buffer.size()) <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ticker.join();
    EXPECT_TRUE(m.stop_trace(error)) << error;
    ::close(reader);
}
#endif

TEST(Monitor, ASecondRecordingClosesTheFirstAndStartsWithACatalogue) {
    zt::test::ScratchFolder dir;
    const std::string first = dir.file("a.zttrace");
    const std::string second = dir.file("b.zttrace");
    {
        Monitor m(fake_config());
        std::string error;
        zt_monitor_status st{};
        ASSERT_TRUE(m.start_trace(first, error)) << error;
        m.poll(st);
        m.poll(st);
        ASSERT_TRUE(m.start_trace(second, error)) << error;
        for (int i = 0; i < 3; ++i) m.poll(st);
    }  // freeing the step-mode monitor closes the second recording
    struct Case {
        const std::string* path;
        int frames;
        int64_t first_t_ms;
    };
    // The clock of the monitor runs on across recordings: the first file holds the epoch and epoch
    // + 1000, so the second begins at epoch + 2000.
    for (const Case& k : {Case{&first, 2, kStepEpochMs}, Case{&second, 3, kStepEpochMs + 2000}}) {
        MonitorConfig c;
        c.backend = ZT_BACKEND_TRACE;
        c.trace_path = *k.path;
        c.trace_speed = 0.0;
        Monitor replay(std::move(c));  // throws when the file has no catalogue before its frames
        EXPECT_EQ(replay.catalogue()->size(), 76u) << *k.path;
        zt_monitor_status st{};
        for (int i = 0; i < k.frames; ++i) {
            ASSERT_EQ(replay.poll(st), 1);
            EXPECT_EQ(st.t_ms, k.first_t_ms + 1000 * i) << *k.path;
            EXPECT_GT(st.valid, 0u) << *k.path;
        }
        // Polling past the end still ticks and returns 1, but the frame has no valid values.
        // Callers must look at valid, not at the return value, to notice the end.
        ASSERT_EQ(replay.poll(st), 1);
        EXPECT_EQ(st.valid, 0u) << *k.path << ": no frame past the recorded ones";
    }
}

TEST(Monitor, PollReportsTheNewestFrameOnceAndNeverTicksAThreadedMonitor) {
    MonitorConfig c = fake_config();
    c.trace_speed = 1.0;
    Monitor m(std::move(c));
    zt_monitor_status st{};
    EXPECT_EQ(m.poll(st), 0);
    EXPECT_EQ(m.stamp().frames, 0u) << "polling a threaded monitor only reports";
    // The monitor is never started, so these direct calls are the only source of frames.
    m.tick();
    const zt_monitor_status first = m.stamp();
    m.tick();
    const zt_monitor_status second = m.stamp();
    // Two ticks but one report: poll gives the newest frame and skips the older one, so a slow
    // reader loses frames instead of queueing them.
    ASSERT_EQ(m.poll(st), 1);
    EXPECT_EQ(st.frames, first.frames + 1);
    EXPECT_EQ(st.t_ms, second.t_ms);
    EXPECT_GE(st.t_ms, first.t_ms);
    st.frames = 99;
    EXPECT_EQ(m.poll(st), 0);
    EXPECT_EQ(st.frames, 99u) << "a poll with nothing new leaves the record alone";
}

TEST(Monitor, TickCallbackRunsAfterEveryCommit) {
    Monitor m(fake_config());
    int calls = 0;
    m.set_tick_callback([](void* user) { ++*static_cast<int*>(user); }, &calls);
    zt_monitor_status st{};
    m.poll(st);
    m.poll(st);
    // Removed before the third poll, which leaves the count at 2. The callback writes through a
    // pointer to a local, so it must be gone before that local is.
    m.set_tick_callback(nullptr, nullptr);
    m.poll(st);
    EXPECT_EQ(calls, 2);
}

TEST(Monitor, ConcurrentPollsOnAStepModeMonitorAreSerialised) {
    Monitor m(fake_config());
    std::atomic<int> reported{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            zt_monitor_status st{};
            for (int i = 0; i < 50; ++i) reported += m.poll(st);
        });
    for (auto& t : threads) t.join();
    zt_monitor_status st = m.stamp();
    EXPECT_EQ(st.frames, 200u) << "every poll ran exactly one whole tick";
    // 4 threads times 50 polls give 200 ticks, and the last one has index 199. Which thread gets
    // which frame is left open; the totals are not.
    EXPECT_EQ(st.t_ms, kStepEpochMs + 199 * 1000);
}

TEST(Monitor, ThreadedPacingPauseAndPromptShutdown) {
    MonitorConfig c = fake_config(10, true);
    c.trace_speed = 1.0;
    c.process_ms = 10;
    auto m = std::make_unique<Monitor>(std::move(c));
    EXPECT_FALSE(m->step_mode());
    m->start();
    m->start();  // a second start starts nothing
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    zt_monitor_status st{};
    ASSERT_EQ(m->poll(st), 1);
    // About 30 ticks on an idle machine; a busy one drops ticks, never adds.
    EXPECT_GE(st.frames, 2u);
    // 300 ms at 10 ms per tick is 30, plus the tick at time zero and one of slack. Two samplers
    // would roughly double that.
    EXPECT_LE(st.frames, 32u);
    EXPECT_EQ(m->processes(kSortCpu).size(), 12u);
#ifdef __linux__  // thread names are read back from /proc
    // Both threads have worked, so both carry their names: one of each.
    std::map<std::string, int> names;
    // On Linux each entry here is one thread of this process. comm keeps at most 15 characters,
    // and the longer of the two names is exactly 15. A count of 1 also confirms that the second
    // start() added no thread.
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        ++names[name];
    }
    EXPECT_EQ(names["Orvek sampler"], 1);
    EXPECT_EQ(names["Orvek processes"], 1);
#endif

    m->set_paused(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let a running tick finish
    // The baseline is taken after the wait, because a tick already running when the pause is set
    // may still commit one frame.
    zt_monitor_status paused = m->stamp();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m->stamp().frames, paused.frames);
    m->set_paused(false);

    m->set_processes_enabled(false);
    EXPECT_TRUE(m->processes(kSortCpu).empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m->processes(kSortCpu).empty()) << "a refresh that overlapped the disable does not refill";

    auto t0 = std::chrono::steady_clock::now();
    // Destroys the monitor while its threads are live. The five seconds are a generous limit for a
    // busy machine.
    m.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Monitor, LongSamplePeriodStillStopsPromptly) {
    MonitorConfig c = fake_config(3600000, true);
    c.trace_speed = 1.0;
    c.process_ms = 3600000;
    auto m = std::make_unique<Monitor>(std::move(c));
    m->start();
    // Gives both threads time to enter their one-hour wait, so that the reset below has to
    // interrupt it rather than catch them before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto t0 = std::chrono::steady_clock::now();
    m.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Monitor, ACrawlingReplayTicksOnceAndStillStopsPromptly) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_TRACE;  // the replay speed stretches the period
    // Even 1 ms divided by 1e-300 is 1e300 ms, while a signed 64-bit count ends near 9.2e18.
    // Converting such a double to an integer is undefined in C++, so the period must be limited
    // before it is converted.
    c.trace_speed = 1e-300;        // far beyond what the clock can count
    c.backends.push_back(std::make_unique<ScriptedBackend>("x", 1));
    auto m = std::make_unique<Monitor>(std::move(c));
    m->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(m->stamp().frames, 1u) << "only the first tick is due";
    auto t0 = std::chrono::steady_clock::now();
    m.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}
