/*
 * These tests replay recordings made with the real writer, so writer, file and backend are checked
 * as one chain. A test lists catalogues and frames in order, record() writes them to a file in the
 * fixture's directory, and a TraceBackend opened on that file is driven as the monitor would:
 * describe() takes the waiting catalogue, then one tick() per sample. describe() has to follow a
 * catalogue switch before frames of the new layout come out. The replaced global operator new
 * serves the last test, which counts allocations during steady recording and replay.
 */
#include "core/trace_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "trace_fixture.h"

namespace fs = std::filesystem;
using zt::test::frame_of;

// Counts heap allocations while `g_counting` is set.
static std::atomic<bool> g_counting{false};
static std::atomic<long> g_allocations{0};

// Replacing the global operator applies to the whole test program, so allocations made inside the
// library code are counted too. A size of 0 asks malloc for 1 byte, because malloc(0) may return
// null while operator new must return a pointer or throw.
void* operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// GCC sees the replaced pair as a mismatch wherever it inlines a delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form has to be replaced along with the plain one: the memory comes from malloc, so
// both must end in free.
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Entries differ only in key and label. The other fields are fixed values, and the first test
// reads some of them back, such as a label of "label b" and a max of 10.0 for key "b".
zt::Catalogue catalogue_of(std::vector<std::string> keys, uint32_t generation) {
    zt::Catalogue c;
    for (auto& k : keys) c.add({k, "label " + k, zt::MetricUnit::Bytes, zt::MetricKind::Counter, zt::MetricGroup::Disk, 1,
                                0.0, 10.0, ""});
    c.set_generation(generation);
    return c;
}

using Item = std::variant<zt::Catalogue, zt::SampleFrame>;

// What the monitor hands a source: a frame reset to the catalogue's size
// and stamped with the monitor's own time.
zt::SampleFrame tick(zt::TraceBackend& b, size_t count, int64_t stamp = 424242) {
    zt::SampleFrame f;
    f.reset(count);
    // The default stamp differs from the recorded times used here, so a frame that comes back with
    // 424242 was not filled from the recording.
    f.t_ms = stamp;
    b.sample(f);
    return f;
}

class TraceBackendTest : public zt::test::TraceDirTest {
protected:
    // Writes the items in the given order and returns the file's path. A test that needs several
    // files at once passes a different name for each.
    std::string record(const std::vector<Item>& items, const std::string& name = "t.zttrace") const {
        zt::TraceWriter w;
        std::string error;
        EXPECT_TRUE(w.open(path(name), error)) << error;
        for (const Item& it : items) {
            if (auto* c = std::get_if<zt::Catalogue>(&it)) w.write_catalogue(*c);
            else w.write_frame(std::get<zt::SampleFrame>(it));
        }
        // Closing comes before the failure check and before the path is handed out, so the file is
        // complete when a backend opens it.
        w.close();
        EXPECT_EQ(w.failure(), "");
        return path(name);
    }
};

// Values are compared with ==, which would fail for NaN, so frames passed here must not contain
// one.
void expect_frame(const zt::SampleFrame& got, const zt::SampleFrame& want) {
    EXPECT_EQ(got.t_ms, want.t_ms);
    EXPECT_EQ(got.values, want.values);
    EXPECT_EQ(got.status, want.status);
}

}  // namespace

// The fourth frame steps back from 2500 to 1500 and must still replay in file order: recorded
// times are data and do not pace or sort the replay.
TEST_F(TraceBackendTest, ReplaysValuesAndTimesThenHoldsTheLastFrame) {
    std::vector<zt::SampleFrame> frames = {
        frame_of(1000, {1, 2, 3}, {0, 0, 0}),     frame_of(2000, {1, 5, 3}, {0, 3, 2}),
        frame_of(2500, {0, 5, -3}, {0, 3, 0}),    frame_of(1500, {0, 5, -3}, {2, 2, 2}),
        frame_of(9000, {7.5, 8.5, 9.5}, {0, 0, 0}),
    };
    std::vector<Item> items{catalogue_of({"a", "b", "c"}, 4)};
    items.insert(items.end(), frames.begin(), frames.end());
    zt::TraceBackend b(record(items));
    ASSERT_EQ(b.error(), "");
    EXPECT_STREQ(b.name(), "trace");
    EXPECT_FALSE(b.is_slow());
    EXPECT_TRUE(b.layout_changed());  // the first catalogue waits for the first build

    zt::Catalogue cat;
    b.describe(cat);
    EXPECT_FALSE(b.layout_changed());
    ASSERT_EQ(cat.size(), 3u);
    EXPECT_EQ(cat.generation(), 4u);
    EXPECT_EQ(cat[1].key, "b");
    EXPECT_EQ(cat[1].label, "label b");
    EXPECT_EQ(cat[1].kind, zt::MetricKind::Counter);
    EXPECT_EQ(cat[1].max, 10.0);

    for (const auto& want : frames) expect_frame(tick(b, 3), want);
    // After the last recorded frame, further ticks repeat its time and values and turn every
    // status into 1, here from {0, 0, 0} to {1, 1, 1}.
    for (int k = 0; k < 3; ++k) expect_frame(tick(b, 3), frame_of(9000, {7.5, 8.5, 9.5}, {1, 1, 1}));
    EXPECT_FALSE(b.layout_changed());
}

TEST_F(TraceBackendTest, SwitchesCatalogueWhereTheRecordingDid) {
    std::vector<Item> items{catalogue_of({"a", "b", "c"}, 1),   frame_of(10, {1, 2, 3}, {0, 0, 0}),
                            frame_of(20, {4, 5, 6}, {0, 0, 0}), frame_of(30, {7, 8, 9}, {0, 0, 0}),
                            catalogue_of({"x", "y"}, 7),        frame_of(40, {-1, -2}, {0, 0}),
                            frame_of(50, {-3, -4}, {3, 0})};
    zt::TraceBackend b(record(items));
    ASSERT_EQ(b.error(), "");
    zt::Catalogue first;
    b.describe(first);
    // The flag is read before each tick, so it must stay false until the third frame has been
    // delivered. It turns true only once the next record in line is the catalogue.
    for (int k = 0; k < 3; ++k) {
        EXPECT_FALSE(b.layout_changed()) << k;
        tick(b, 3);
    }
    EXPECT_TRUE(b.layout_changed());
    // A tick without the rebuild holds the last frame of the old layout.
    expect_frame(tick(b, 3), frame_of(30, {7, 8, 9}, {1, 1, 1}));
    EXPECT_TRUE(b.layout_changed());

    zt::Catalogue second;
    // Taking the waiting catalogue clears the flag and lets the frames behind it through. The
    // first tick afterwards yields time 40, so the held tick before it consumed no record.
    b.describe(second);
    EXPECT_FALSE(b.layout_changed());
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].key, "x");
    EXPECT_EQ(second[1].key, "y");
    EXPECT_EQ(second.generation(), 7u);
    expect_frame(tick(b, 2), frame_of(40, {-1, -2}, {0, 0}));
    expect_frame(tick(b, 2), frame_of(50, {-3, -4}, {3, 0}));
    expect_frame(tick(b, 2), frame_of(50, {-3, -4}, {1, 1}));

    // Describing again without a waiting catalogue registers the same set.
    zt::Catalogue again;
    b.describe(again);
    EXPECT_EQ(again.size(), 2u);
    EXPECT_EQ(again.find("y"), 1u);
}

TEST_F(TraceBackendTest, NoFrameSinceTheCatalogueLeavesTheFrameAsReset) {
    zt::TraceBackend b(record({catalogue_of({"a", "b"}, 1)}));
    ASSERT_EQ(b.error(), "");
    zt::Catalogue cat;
    b.describe(cat);
    // With nothing to replay, the caller's own stamp stays in the frame and the entries keep value
    // 0 and status 2. Two different stamps show that no earlier time is held.
    for (int64_t stamp : {100, 200}) expect_frame(tick(b, 2, stamp), frame_of(stamp, {0, 0}, {2, 2}));

    // Right after a catalogue switch, before its first frame, the same.
    zt::TraceBackend s(record({catalogue_of({"a"}, 1), frame_of(5, {1}, {0}), catalogue_of({"b"}, 2)}, "s.zttrace"));
    zt::Catalogue c1, c2;
    s.describe(c1);
    expect_frame(tick(s, 1), frame_of(5, {1}, {0}));
    // After this call the frame at time 5 belongs to the old layout and may not be held any
    // longer. The next tick therefore keeps stamp 77 and a missing entry instead of repeating
    // value 1.
    s.describe(c2);
    expect_frame(tick(s, 1, 77), frame_of(77, {0}, {2}));
}

TEST_F(TraceBackendTest, ConstructionErrors) {
    const std::string frame_first = record({frame_of(1, {1}, {0}), catalogue_of({"a"}, 1)}, "frame.zttrace");
    const std::string header_only = record({}, "empty.zttrace");
    std::string bad_crc = record({catalogue_of({"a"}, 1)}, "crc.zttrace");
    {
        std::fstream f(bad_crc, std::ios::in | std::ios::out | std::ios::binary);
        // The last byte of the file is the top byte of the only record's CRC. The error names byte
        // 8 because the offset is that of the record's start, right after the 8-byte header, not
        // that of the damaged byte.
        f.seekp(-1, std::ios::end);
        f.put('\x55');
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a backend opens the file.
    std::ofstream(path("junk.zttrace")) << "not a trace";

    const std::pair<std::string, std::string> cases[] = {
        {path("none.zttrace"), "cannot open " + path("none.zttrace") + ": No such file or directory"},
        {path("junk.zttrace"), path("junk.zttrace") + ": not a .zttrace file"},
        {header_only, header_only + ": the trace does not start with a catalogue"},
        {frame_first, frame_first + ": the trace does not start with a catalogue"},
        {bad_crc, bad_crc + ": record CRC mismatch at byte 8"},
    };
    for (auto& [p, text] : cases) {
        zt::TraceBackend b(p);
        EXPECT_EQ(b.error(), text);
        EXPECT_FALSE(b.layout_changed());
        zt::Catalogue cat;
        b.describe(cat);  // harmless: registers nothing
        EXPECT_EQ(cat.size(), 0u);
        expect_frame(tick(b, 0, 3), frame_of(3, {}, {}));
    }
}

TEST_F(TraceBackendTest, DamagedOrCutRecordEndsReplayInTheHeldState) {
    std::vector<Item> items{catalogue_of({"a"}, 1)};
    for (int k = 1; k <= 4; ++k) items.push_back(frame_of(k * 100, {k * 1.0}, {0}));
    const std::string p = record(items);
    const auto size = fs::file_size(p);

    fs::copy_file(p, path("cut.zttrace"));
    fs::resize_file(path("cut.zttrace"), size - 3);  // inside the fourth frame
    // Damage the third frame: it starts where a recording of the two before ends.
    const auto third = fs::file_size(record({items.begin(), items.begin() + 3}, "prefix.zttrace"));
    std::string flipped = path("flip.zttrace");
    fs::copy_file(p, flipped);
    {
        std::fstream f(flipped, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 4 lies in the payload: one type byte, one length byte, two bytes for the time
        // step (100 is stored as 200, or C8 01), then the entry count. Flipping a bit there
        // without updating the CRC makes the whole record invalid.
        f.seekg(static_cast<std::streamoff>(third + 4));
        char c = static_cast<char>(f.get());
        // The read moved the position on by one. A file stream also needs a seek between reading
        // and writing.
        f.seekp(static_cast<std::streamoff>(third + 4));
        f.put(static_cast<char>(c ^ 0x01));
    }
    // The number is how many whole frames come before the damage: three before the cut fourth
    // frame, two before the altered third. The intact fourth frame behind the altered one must not
    // be replayed.
    const std::pair<std::string, int> cases[] = {{path("cut.zttrace"), 3}, {flipped, 2}};
    for (auto& [file, whole] : cases) {
        SCOPED_TRACE(file);
        zt::TraceBackend b(file);
        ASSERT_EQ(b.error(), "");
        zt::Catalogue cat;
        b.describe(cat);
        for (int k = 1; k <= whole; ++k) expect_frame(tick(b, 1), frame_of(k * 100, {k * 1.0}, {0}));
        for (int k = 0; k < 3; ++k) expect_frame(tick(b, 1), frame_of(whole * 100, {whole * 1.0}, {1}));
        EXPECT_FALSE(b.layout_changed());
    }
}

TEST_F(TraceBackendTest, IdsStartAfterOtherMetricsAndStayInsideTheFrame) {
    // The second frame carries more entries than its catalogue.
    zt::TraceBackend b(record({catalogue_of({"a", "b"}, 1), frame_of(1, {1, 2}, {0, 0}),
                               frame_of(2, {3, 4, 5, 6}, {0, 0, 0, 0})}));
    zt::Catalogue cat;
    cat.add({"other", "", {}, {}, {}, 1, 0, 0, ""});
    b.describe(cat);
    ASSERT_EQ(cat.size(), 3u);
    EXPECT_EQ(cat.find("a"), 1u);

    // Ids follow the entry already present, so "a" is 1 and "b" is 2. A frame of 2 entries has
    // room for "a" only; entry 0 belongs to "other" and keeps its reset state.
    zt::SampleFrame f = tick(b, 2);  // a frame too small for "b"
    EXPECT_EQ(f.values, (std::vector<double>{0, 1}));
    EXPECT_EQ(f.status, (std::vector<uint8_t>{2, 0}));
    // The recorded frame holds 3, 4, 5, 6 but its catalogue names two metrics, so 3 and 4 land in
    // entries 1 and 2. Entry 3 stays missing rather than receiving the surplus 5.
    f = tick(b, 4);
    EXPECT_EQ(f.values, (std::vector<double>{0, 3, 4, 0}));
    EXPECT_EQ(f.status, (std::vector<uint8_t>{2, 0, 0, 2}));
}

// Recorded generations are arbitrary: 0 must not reach the monitor (its
// "no catalogue yet"), nor a value the monitor's +1 per rebuild would wrap.
TEST_F(TraceBackendTest, DescribedGenerationStaysInRange) {
    // Each pair is the recorded and the described generation. 0 is raised to 1, values up to
    // kTraceMaxGeneration pass unchanged, and larger ones are lowered to it.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 1}, {1, 1}, {7, 7}, {zt::kTraceMaxGeneration, zt::kTraceMaxGeneration},
        {0x80000000u, zt::kTraceMaxGeneration}, {0xFFFFFFFFu, zt::kTraceMaxGeneration}};
    for (auto [recorded, described] : cases) {
        zt::TraceBackend b(record({catalogue_of({"a"}, recorded)}));
        zt::Catalogue cat;
        b.describe(cat);
        EXPECT_EQ(cat.generation(), described) << recorded;
    }
}

// Recording and replaying a steady stream of frames allocates nothing once
// the first frames have sized the buffers.
TEST_F(TraceBackendTest, SteadyRecordingAndReplayAllocateNothing) {
    const size_t n = 64;
    zt::Catalogue cat;
    for (size_t i = 0; i < n; ++i) {
        std::string key = "m";
        key += std::to_string(i);
        cat.add({key, "", {}, {}, {}, 1, 0, 0, ""});
    }
    zt::SampleFrame f;
    f.reset(n);

    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    w.write_catalogue(cat);
    for (int k = 0; k < 200; ++k) {
        f.t_ms = k * 1000;
        // The numbers shift from frame to frame, so the writer has changed values to encode: entry
        // 0 goes from 0 to 919 / 7 between the first two frames. Constant values would leave that
        // path out of the measurement.
        for (size_t i = 0; i < n; ++i) f.values[i] = static_cast<double>((k * 7919 + static_cast<int>(i)) % 1000) / 7;
        // Frames 0 to 2 may allocate while buffers grow; counting covers frames 3 to 199. It is
        // switched off again right after the calls, so the test's own work is not counted.
        g_counting = k >= 3;
        w.write_catalogue(cat);
        w.write_frame(f);
        g_counting = false;
    }
    // Reads the count and sets it back to 0 in one step, so the replay below starts from nothing.
    long during_write = g_allocations.exchange(0);
    w.close();
    EXPECT_EQ(during_write, 0);

    zt::TraceBackend b(path());
    zt::Catalogue replay;
    b.describe(replay);
    for (int k = 0; k < 250; ++k) {  // the last 50 ticks are held
        f.reset(n);
        g_counting = k >= 3;
        bool changed = b.layout_changed();
        b.sample(f);
        g_counting = false;
        // The result is checked after counting has stopped, since the assertion macro could
        // allocate on its own.
        EXPECT_FALSE(changed);
    }
    EXPECT_EQ(g_allocations.load(), 0);
    // The last of 200 frames has k = 199, hence 199000. The time and the held status show that the
    // counted ticks really ran past the end of the recording.
    EXPECT_EQ(f.t_ms, 199000);
    EXPECT_EQ(f.status[0], zt::kSampleHeld);
}
