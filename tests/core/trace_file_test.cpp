/*
 * The tests pin the trace file format down to single bytes and check how its writer and reader
 * behave on damaged input and failed writes. Small helpers lay out expected bytes without using
 * the writer, so an error shared by writer and reader would still show. Frames are coded against
 * the frame before them: times as zigzag differences, values as the XOR of their bits, so the
 * expected bytes of a record depend on what precedes it. read_all() collects records until next()
 * returns false, and the caller then asks the same reader whether that was a clean end or a
 * failure.
 */
#include "core/trace_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "log_capture.h"
#include "trace_fixture.h"

namespace fs = std::filesystem;
using zt::test::frame_of;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- hand layout of the file, independent of the writer ----

void varint(Bytes& out, uint64_t v) {
    // Seven bits go out per byte, lowest first, with the top bit set while more follow. 300
    // becomes AC 02: the low seven bits are 0x2C, and 300 >> 7 is 2.
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// The length comes first and there is no terminator, so an empty string is the single byte 00.
void str(Bytes& out, const std::string& s) {
    varint(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

// Fixed-width numbers are stored low byte first: 3 in four bytes is 03 00 00 00. The width may be
// at most 8, since a larger one would shift by 64 bits or more.
void le(Bytes& out, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Five magic bytes, the version, and two flag bytes that must be zero. At 8 bytes in total, the
// first record starts at byte 8, the base of the offsets in reader errors.
Bytes header() { return {'Z', 'T', 'T', 'R', '1', 1, 0, 0}; }

// type, length, payload, CRC-32 (zlib) of everything before it.
Bytes record(uint8_t type, const Bytes& payload) {
    Bytes r{type};
    varint(r, payload.size());
    append(r, payload);
    // The checksum is computed before le() appends to the same vector, so it covers type, length
    // and payload but not itself.
    le(r, crc32(0, r.data(), static_cast<uInt>(r.size())), 4);
    return r;
}

// The default unit, kind and group are each stored as 0. desc("x") therefore becomes the key, an
// empty label, three zero bytes, a 1, sixteen zero bytes for min and max, and an empty parent;
// several tests lay out just that by hand.
zt::MetricDescriptor desc(std::string key, std::string label = "", zt::MetricUnit unit = zt::MetricUnit::Ratio,
                          zt::MetricKind kind = zt::MetricKind::Value, zt::MetricGroup group = zt::MetricGroup::System,
                          uint32_t recorded = 1, double min = 0.0, double max = 0.0, std::string parent = "") {
    return {std::move(key), std::move(label), unit, kind, group, recorded, min, max, std::move(parent)};
}

zt::Catalogue catalogue_of(std::vector<zt::MetricDescriptor> ds, uint32_t generation) {
    zt::Catalogue c;
    for (auto& d : ds) c.add(d);
    c.set_generation(generation);
    return c;
}

class TraceFileTest : public zt::test::TraceDirTest {
protected:
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a reader opens it.
    void write_bytes(const std::string& p, const Bytes& bytes) const {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read_bytes(const std::string& p) const {
        // Stream-buffer iterators take raw bytes; formatted extraction would skip those that look
        // like white space.
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Every record of a file up to the clean end or the first failure.
    std::vector<zt::TraceRecord> read_all(const std::string& p, zt::TraceReader& reader) const {
        std::string error;
        EXPECT_TRUE(reader.open(p, error)) << error;
        std::vector<zt::TraceRecord> out;
        // One record object is passed to next() again and again and copied after each success.
        // Leftovers of a longer frame or an earlier catalogue would show up in the copies.
        zt::TraceRecord r;
        while (reader.next(r)) out.push_back(r);
        return out;
    }
};

// Comparing with == would reject a NaN that came back correctly and accept 0.0 in place of -0.0,
// so the bit patterns are compared.
void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), std::bit_cast<uint64_t>(want[i])) << "entry " << i;
}

void expect_catalogue(const zt::Catalogue& got, const zt::Catalogue& want) {
    EXPECT_EQ(got.generation(), want.generation());
    ASSERT_EQ(got.size(), want.size());
    for (uint32_t i = 0; i < got.size(); ++i) {
        const auto &a = got[i], &b = want[i];
        EXPECT_EQ(a.key, b.key);
        EXPECT_EQ(a.label, b.label);
        EXPECT_EQ(a.unit, b.unit);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.group, b.group);
        EXPECT_EQ(a.recorded, b.recorded);
        EXPECT_EQ(std::bit_cast<uint64_t>(a.min), std::bit_cast<uint64_t>(b.min));
        EXPECT_EQ(std::bit_cast<uint64_t>(a.max), std::bit_cast<uint64_t>(b.max));
        EXPECT_EQ(a.parent, b.parent);
        // Looking the key up again checks that the catalogue's index was rebuilt along with its
        // entries.
        EXPECT_EQ(got.find(a.key), i);
    }
}

}  // namespace

// ---- byte cursor ------------------------------------------------------------

TEST(TraceCursor, VarintBoundsAndStickyFailure) {
    // Ten bytes are the maximum: nine carry 63 bits and the tenth supplies the last one, so it can
    // only be 0 or 1 for a 64-bit value.
    Bytes max10 = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    zt::TraceCursor c{max10.data(), max10.size(), 0};
    EXPECT_EQ(zt::read_varint(c), UINT64_MAX);
    EXPECT_TRUE(c.ok);

    // Ten continuation bytes and a 00 would decode to plain 0. The cursor must refuse it for its
    // length, which is why ok is checked besides the returned 0.
    Bytes eleven(10, 0x80);
    eleven.push_back(0x00);
    zt::TraceCursor c11{eleven.data(), eleven.size(), 0};
    EXPECT_EQ(zt::read_varint(c11), 0u);
    EXPECT_FALSE(c11.ok);

    Bytes s = {0x03, 'a', 'b', 'c', 0x05, 'x', 0x01};
    zt::TraceCursor cs{s.data(), s.size(), 0};
    EXPECT_EQ(zt::read_string(cs), "abc");
    EXPECT_EQ(zt::read_string(cs), "");  // claims 5 bytes, 2 remain
    EXPECT_FALSE(cs.ok);
    EXPECT_EQ(zt::read_varint(cs), 0u);  // sticky: the 0x01 left is not read

    // One byte is left after the length. Adding 2^64 - 1 to position 10 wraps to 9, so a check on
    // that sum would pass; the length has to be compared with the bytes that remain.
    Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'};
    zt::TraceCursor ch{huge.data(), huge.size(), 0};
    EXPECT_EQ(zt::read_string(ch), "");  // a 2^64 - 1 length allocates nothing
    EXPECT_FALSE(ch.ok);
}

TEST(TraceCursor, Zigzag) {
    // Zigzag puts the sign in the lowest bit, so small steps either way stay short as varints: -2
    // becomes 3 and 2 becomes 4. The two extremes show that neither direction overflows.
    const std::pair<int64_t, uint64_t> cases[] = {
        {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2, 4}, {INT64_MAX, UINT64_MAX - 1}, {INT64_MIN, UINT64_MAX}};
    for (auto [d, v] : cases) {
        EXPECT_EQ(zt::zigzag_encode(d), v) << d;
        EXPECT_EQ(zt::zigzag_decode(v), d) << v;
    }
}

// ---- golden files -----------------------------------------------------------

TEST_F(TraceFileTest, WriterProducesTheLayoutAndReaderReturnsIt) {
    using zt::MetricGroup, zt::MetricKind, zt::MetricUnit;
    zt::Catalogue cat = catalogue_of({desc("cpu.load", "CPU", MetricUnit::Ratio, MetricKind::Value, MetricGroup::Cpu, 1,
                                           0.0, 1.0),
                                      desc("disk.d0.read", "Read", MetricUnit::Bytes, MetricKind::Counter,
                                           MetricGroup::Disk, 0, 0.0, 0.0, "cpu.load")},
                                     3);
    const int64_t t1 = 1767225600000;
    std::vector<zt::SampleFrame> frames = {
        frame_of(t1, {0.5, 1000.0}, {0, 0}),
        frame_of(t1 + 1000, {0.5, 1000.0}, {0, 2}),  // status change only
        frame_of(t1 + 2000, {0.5, 1000.0}, {0, 2}),  // nothing changed
        frame_of(t1 + 1500, {0.75, 1000.0}, {0, 2}), // back in time
    };

    Bytes want = header();
    Bytes c;
    // A catalogue payload starts with its generation in four fixed bytes, followed by the entry
    // count as a varint.
    le(c, 3, 4);
    varint(c, 2);
    // The three bytes after the strings are unit, kind and group. The recorded flag follows as a
    // varint, then min and max as raw double bits.
    str(c, "cpu.load"), str(c, "CPU"), append(c, {0, 0, 1}), varint(c, 1);
    le(c, 0, 8), le(c, 0x3FF0000000000000, 8), str(c, "");
    str(c, "disk.d0.read"), str(c, "Read"), append(c, {1, 1, 4}), varint(c, 0);
    le(c, 0, 8), le(c, 0, 8), str(c, "cpu.load");
    append(want, record('C', c));

    Bytes f1;
    // The first frame's time is coded as the step from 0, and zigzag doubles a positive step.
    varint(f1, 2 * static_cast<uint64_t>(t1));
    // Two entries, and map 03 marks both as changed. In tag 08, the 8 announces a value and the
    // low bits hold status 0. Encoding 06 says six low zero bytes are left out, so 0.5
    // (0x3FE0000000000000) needs just E0 3F. For 1000.0 (0x408F400000000000) five are left out,
    // and 40 8F 40 remain.
    append(f1, {0x02, 0x03, 0x08, 0x06, 0xE0, 0x3F, 0x08, 0x05, 0x40, 0x8F, 0x40});
    append(want, record('F', f1));
    // A step of 1000 ms is 2000 in zigzag form, or D0 0F. Map 02 selects the second entry, and tag
    // 02 is its new status with no value bytes. The step of -500 in the last frame becomes 999, or
    // E7 07.
    append(want, record('F', {0xD0, 0x0F, 0x02, 0x02, 0x02}));
    // An unchanged frame still gets a record with time, count and an empty map, so the number of
    // frames and their times survive.
    append(want, record('F', {0xD0, 0x0F, 0x02, 0x00}));
    // 0.75 ^ 0.5 = 0x0008000000000000: six zero bytes low, one high.
    append(want, record('F', {0xE7, 0x07, 0x02, 0x01, 0x08, 0x16, 0x08}));

    {
        zt::TraceWriter w;
        std::string error;
        ASSERT_TRUE(w.open(path(), error)) << error;
        w.write_catalogue(cat);
        for (auto& f : frames) {
            w.write_catalogue(cat);  // same generation: not written again
            w.write_frame(f);
        }
        EXPECT_TRUE(w.recording());
        w.close();
        EXPECT_EQ(w.failure(), "");
    }
    EXPECT_EQ(read_bytes(path()), want);

    // The reader is given the hand-made bytes rather than the writer's file, so this half stands
    // even if the comparison above fails.
    write_bytes(path("hand.zttrace"), want);
    zt::TraceReader reader;
    auto records = read_all(path("hand.zttrace"), reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.error(), "");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].type, zt::TraceRecordType::Catalogue);
    expect_catalogue(records[0].catalogue, cat);
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(records[k + 1].type, zt::TraceRecordType::Frame);
        EXPECT_EQ(records[k + 1].t_ms, frames[k].t_ms);
        expect_same_bits(records[k + 1].values, frames[k].values);
        EXPECT_EQ(records[k + 1].status, frames[k].status);
    }
}

// The bytes are type, length 7, time 5 as 0A, count 1, map 01, tag 08, encoding 06, F0 3F for 1.0,
// and four CRC bytes: 1 + 1 + 7 + 4 = 13. The CRC is written out here, so it also checks the
// helper's checksum.
TEST_F(TraceFileTest, SingleEntryFrameRecordIsTheDocumentedThirteenBytes) {
    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    w.write_catalogue(catalogue_of({desc("a")}, 1));
    w.write_frame(frame_of(5, {1.0}, {0}));
    w.close();
    Bytes file = read_bytes(path());
    ASSERT_GE(file.size(), 13u);
    Bytes tail(file.end() - 13, file.end());
    EXPECT_EQ(tail, (Bytes{0x46, 0x07, 0x0A, 0x01, 0x01, 0x08, 0x06, 0xF0, 0x3F, 0xBC, 0x5A, 0xEB, 0x70}));
}

TEST_F(TraceFileTest, DeltaCodingEdgeValues) {
    struct Step {
        const char* what;
        uint64_t bits;
        uint8_t status;
        Bytes entry;  // map byte and entry bytes; {0x00} when nothing is written
    };
    const uint64_t nan = 0x7FF8000000000000;
    // Each step is coded against the one above, so the order matters. NaN after -0.0 gives
    // 0xFFF8000000000000, stored as F8 FF after six low zero bytes. In "low payload bit" the XOR
    // is 1, so encoding 70 leaves out seven high zero bytes. A repeated NaN has XOR 0 and writes
    // nothing, which needs a comparison of bits rather than of doubles.
    const Step steps[] = {
        {"1.0 after 0.0", 0x3FF0000000000000, 0, {0x01, 0x08, 0x06, 0xF0, 0x3F}},
        {"0.0 after 1.0", 0x0000000000000000, 0, {0x01, 0x08, 0x06, 0xF0, 0x3F}},
        {"-0.0 after 0.0", 0x8000000000000000, 0, {0x01, 0x08, 0x07, 0x80}},
        {"NaN after -0.0", nan, 0, {0x01, 0x08, 0x06, 0xF8, 0xFF}},
        {"NaN repeated", nan, 0, {0x00}},
        {"low payload bit", nan | 1, 0, {0x01, 0x08, 0x70, 0x01}},
        {"all 64 bits", ~(nan | 1), 0, {0x01, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"status only", ~(nan | 1), 3, {0x01, 0x03}},
        {"held, same value", ~(nan | 1), 1, {0x01, 0x01}},
    };

    zt::Catalogue cat = catalogue_of({desc("x")}, 1);
    Bytes c;
    le(c, 1, 4), varint(c, 1), str(c, "x"), str(c, ""), append(c, {0, 0, 0}), varint(c, 1);
    le(c, 0, 8), le(c, 0, 8), str(c, "");
    Bytes want = header();
    append(want, record('C', c));

    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    w.write_catalogue(cat);
    for (const Step& s : steps) {
        w.write_frame(frame_of(0, {std::bit_cast<double>(s.bits)}, {s.status}));
        // Every frame has time 0 and one entry, so each payload opens with a zero time step and a
        // count of 1; only the map and entry bytes vary.
        Bytes payload{0x00, 0x01};
        append(payload, s.entry);
        append(want, record('F', payload));
    }
    w.close();
    EXPECT_EQ(read_bytes(path()), want);

    zt::TraceReader reader;
    auto records = read_all(path(), reader);
    ASSERT_EQ(records.size(), std::size(steps) + 1);
    for (size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(steps[k].what);
        ASSERT_EQ(records[k + 1].values.size(), 1u);
        EXPECT_EQ(std::bit_cast<uint64_t>(records[k + 1].values[0]), steps[k].bits);
        EXPECT_EQ(records[k + 1].status, Bytes{steps[k].status});
    }
}

// Random frames that grow, shrink, go back in time and cross catalogue
// records come back bit for bit.
TEST_F(TraceFileTest, RoundTripOfVaryingFrames) {
    // The seed is fixed, so a failing item number points to the same data on each run.
    std::mt19937_64 rng(42);
    struct Item {
        bool is_catalogue;
        zt::Catalogue cat;
        zt::SampleFrame frame;
    };
    std::vector<Item> items;
    // These are values where plain comparison or arithmetic would lose bits: both zeros, NaN,
    // infinity, a huge number and the smallest denormal.
    const double palette[] = {0.0, -0.0, 1.0, 0.5, std::nan(""), -1e300, 5e-324, INFINITY};
    std::vector<double> last;
    for (int k = 0; k < 300; ++k) {
        // Catalogues fall at k = 0, 97, 194 and 291. Their generations differ, so none is skipped
        // as already written.
        if (k % 97 == 0) {
            uint32_t gen = static_cast<uint32_t>(k);  // 0 first: still written
            std::string key = std::to_string(k);
            key.insert(0, 1, 'm');
            items.push_back({true, catalogue_of({desc(key)}, gen), {}});
            last.clear();
            continue;
        }
        // Frame sizes from 0 to 19 are independent of the one-entry catalogues: the format carries
        // its own count per frame and does not tie it to the catalogue.
        size_t n = rng() % 20;
        zt::SampleFrame f;
        // Times range from -50000 to 49999, so both negative times and steps backwards occur.
        f.t_ms = static_cast<int64_t>(rng() % 100000) - 50000;
        for (size_t i = 0; i < n; ++i) {
            // About a third of the entries repeat the previous frame's value where there is one,
            // which exercises the unchanged case next to the changed one.
            double v = rng() % 3 == 0 && i < last.size() ? last[i] : palette[rng() % std::size(palette)];
            if (rng() % 4 == 0) v = std::bit_cast<double>(rng());
            f.values.push_back(v);
        }
        size_t ns = rng() % 3 == 0 ? n / 2 : n;  // short status vector: the rest is missing
        for (size_t i = 0; i < ns; ++i) f.status.push_back(static_cast<uint8_t>(rng() % 4));
        last = f.values;
        items.push_back({false, {}, f});
    }

    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    for (auto& it : items) it.is_catalogue ? w.write_catalogue(it.cat) : w.write_frame(it.frame);
    w.close();
    ASSERT_EQ(w.failure(), "");

    zt::TraceReader reader;
    auto records = read_all(path(), reader);
    EXPECT_EQ(reader.error(), "");
    ASSERT_EQ(records.size(), items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        SCOPED_TRACE(k);
        if (items[k].is_catalogue) {
            ASSERT_EQ(records[k].type, zt::TraceRecordType::Catalogue);
            expect_catalogue(records[k].catalogue, items[k].cat);
            continue;
        }
        const zt::SampleFrame& f = items[k].frame;
        ASSERT_EQ(records[k].type, zt::TraceRecordType::Frame);
        EXPECT_EQ(records[k].t_ms, f.t_ms);
        expect_same_bits(records[k].values, f.values);
        Bytes want_status = f.status;
        // The reader returns one status per value. With 7 values and 3 statuses, the last four
        // must come back as missing.
        want_status.resize(f.values.size(), zt::kSampleMissing);
        EXPECT_EQ(records[k].status, want_status);
    }
}

TEST_F(TraceFileTest, CatalogueRecordResetsEntriesButNotTime) {
    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    w.write_catalogue(catalogue_of({desc("a")}, 0));
    w.write_catalogue(catalogue_of({desc("a")}, 0));  // generation 0 again: once only
    w.write_frame(frame_of(100, {1.0}, {0}));
    w.write_catalogue(catalogue_of({desc("b")}, 2));
    // The value equals the one at time 100, but it is written in full: the catalogue between them
    // set the previous entries back to zero. The time step is still 300 - 100 = 200.
    w.write_frame(frame_of(300, {1.0}, {0}));
    // An empty frame at the same time has a payload of two zero bytes, step and count, with no map
    // byte.
    w.write_frame(frame_of(300, {}, {}));
    w.close();

    Bytes file = read_bytes(path());
    Bytes b;
    le(b, 2, 4), varint(b, 1), str(b, "b"), str(b, ""), append(b, {0, 0, 0}), varint(b, 1);
    le(b, 0, 8), le(b, 0, 8), str(b, "");
    Bytes tail = record('C', b);
    Bytes p2{0x90, 0x03,  // zigzag(200) = 400, from the time before the catalogue
             0x01, 0x01, 0x08, 0x06, 0xF0, 0x3F};
    append(tail, record('F', p2));
    append(tail, record('F', {0x00, 0x00}));
    // Only the last three records are compared, so the tail is located from the end; the size
    // check keeps that subtraction from going before the start.
    ASSERT_GE(file.size(), tail.size());
    EXPECT_EQ(Bytes(file.end() - static_cast<ptrdiff_t>(tail.size()), file.end()), tail);

    zt::TraceReader reader;
    auto records = read_all(path(), reader);
    // Five records were read for six writes, since the repeated generation 0 was skipped.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].catalogue.generation(), 0u);
    EXPECT_EQ(records[3].t_ms, 300);
    EXPECT_EQ(records[3].values, std::vector<double>{1.0});
    EXPECT_TRUE(records[4].values.empty());
}

// ---- reader errors ------------------------------------------------------------

TEST_F(TraceFileTest, HeaderErrors) {
    struct Case {
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {{'Z', 'T', 'T', 'X', '1', 1, 0, 0}, ": not a .zttrace file"},
        {{'Z', 'T', 'T', 'R', '1', 1, 0}, ": not a .zttrace file"},
        {{}, ": not a .zttrace file"},
        {{'Z', 'T', 'T', 'R', '1', 2, 0, 0}, ": unsupported .zttrace version 2"},
        {{'Z', 'T', 'T', 'R', '1', 1, 1, 0}, ": unsupported .zttrace flags"},
        {{'Z', 'T', 'T', 'R', '1', 1, 0, 1}, ": unsupported .zttrace flags"},
    };
    for (const Case& c : cases) {
        write_bytes(path(), c.bytes);
        zt::TraceReader reader;
        std::string error;
        EXPECT_FALSE(reader.open(path(), error));
        EXPECT_EQ(error, path() + c.message);
        zt::TraceRecord r;
        EXPECT_FALSE(reader.next(r));
    }

    zt::TraceReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(path("none.zttrace"), error));
    EXPECT_EQ(error, "cannot open " + path("none.zttrace") + ": No such file or directory");
    EXPECT_FALSE(reader.open(scratch_.path(), error));  // opens, but every read fails
    EXPECT_EQ(error, "cannot read " + scratch_.path());

    // A file with nothing but a header is a valid, empty recording: next() returns false, but
    // failed() stays false too. Callers need failed() to tell this end from damage.
    write_bytes(path(), header());
    ASSERT_TRUE(reader.open(path(), error));
    zt::TraceRecord r;
    EXPECT_FALSE(reader.next(r));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.error(), "");
}

TEST_F(TraceFileTest, RecordErrorsInOrderWithOffsets) {
    Bytes good_cat;
    le(good_cat, 1, 4), varint(good_cat, 1), str(good_cat, "a"), str(good_cat, ""), append(good_cat, {0, 0, 0});
    varint(good_cat, 1), le(good_cat, 0, 8), le(good_cat, 0, 8), str(good_cat, "");
    const Bytes first = record('C', good_cat);

    auto cat_entry = [](const std::string& key) {
        Bytes e;
        str(e, key), str(e, ""), append(e, {0, 0, 0}), varint(e, 1), le(e, 0, 8), le(e, 0, 8), str(e, "");
        return e;
    };
    // The count n is written as given, whatever the number of keys, so a case can claim more
    // entries than the payload holds.
    auto cat_payload = [&](uint64_t n, std::vector<std::string> keys, Bytes extra = {}) {
        Bytes p;
        le(p, 9, 4), varint(p, n);
        for (auto& k : keys) append(p, cat_entry(k));
        append(p, extra);
        return p;
    };
    // This is one byte above 0x4000000, with no payload behind it. The size limit has to be
    // checked before the bytes are looked for, or the error would be a truncated record.
    Bytes too_large{'F'};
    varint(too_large, 0x4000001);
    Bytes crc_bad = record('F', {0x00, 0x01, 0x01, 0x08, 0x06, 0xF0, 0x3F});
    // Index 5 is the tag byte, after type, length, time, count and map. The CRC is left as it was,
    // so it no longer matches.
    crc_bad[5] ^= 0x01;
    Bytes cut = record('F', {0x00, 0x01, 0x01, 0x08, 0x06, 0xF0, 0x3F});
    cut.pop_back();
    Bytes long_varint{'F'};
    long_varint.insert(long_varint.end(), 10, 0x80);
    long_varint.push_back(0x00);
    Bytes bad_string_length = cat_payload(1, {});
    varint(bad_string_length, 1000);  // key length beyond the payload

    Bytes huge_frame{0x00};  // n = 2^64 - 1: must not wrap into a small map
    // Rounding up to whole map bytes as (n + 7) / 8 would wrap to 6 / 8 = 0 here, and the frame
    // would seem to need no map. The count must be bounded by the payload length first.
    varint(huge_frame, UINT64_MAX);
    Bytes huge_catalogue;
    le(huge_catalogue, 1, 4), varint(huge_catalogue, UINT64_MAX);

    struct Case {
        const char* what;
        Bytes bad;
        const char* message;
        bool at_end = false;  // the file ends with the bad record
    };
    // Cases built with record() carry a valid CRC, so they get past the checksum and reach the
    // payload checks. A count of 127 in a 2-byte payload exceeds 8 x 2 = 16. A count of 9 passes
    // that bound but needs two map bytes where one is left. Encoding 44 leaves out four bytes at
    // each end and so would leave no value byte at all.
    const Case cases[] = {
        {"type byte only", {'F'}, "truncated record header", true},
        {"length cut", {'F', 0x80}, "truncated record header", true},
        {"length of 11 bytes", long_varint, "truncated record header"},
        {"type X", record('X', {0x00, 0x00}), "unknown record type"},
        {"length 0x4000001", too_large, "record too large"},
        {"cut record", cut, "truncated record", true},
        {"length past the end", {'F', 0x10, 0x00}, "truncated record"},
        {"flipped byte", crc_bad, "record CRC mismatch"},
        {"catalogue of 3 bytes", record('C', {1, 0, 0}), "bad catalogue"},
        {"catalogue n above length", record('C', cat_payload(1000, {})), "bad catalogue"},
        {"catalogue n of 2^64 - 1", record('C', huge_catalogue), "bad catalogue"},
        {"empty key", record('C', cat_payload(1, {""})), "bad catalogue entry"},
        {"duplicate key", record('C', cat_payload(2, {"k", "k"})), "bad catalogue entry"},
        {"key longer than payload", record('C', bad_string_length), "bad catalogue entry"},
        {"entry cut", record('C', cat_payload(2, {"k"})), "bad catalogue entry"},
        {"spare catalogue byte", record('C', cat_payload(1, {"k"}, {0x00})), "bad catalogue length"},
        {"frame n above 8 x length", record('F', {0x00, 0x7F}), "bad frame"},
        {"frame of 1 byte", record('F', {0x00}), "bad frame"},
        {"frame n of 2^64 - 1", record('F', huge_frame), "bad frame"},
        {"bitmap short", record('F', {0x00, 0x09, 0x01}), "bad frame bitmap"},
        {"encoding 0x44", record('F', {0x00, 0x01, 0x01, 0x08, 0x44, 0x01, 0x02, 0x03, 0x04, 0x05}),
         "bad value encoding"},
        {"tag missing", record('F', {0x00, 0x01, 0x01}), "truncated frame"},
        {"encoding missing", record('F', {0x00, 0x01, 0x01, 0x08}), "truncated frame"},
        {"value byte missing", record('F', {0x00, 0x01, 0x01, 0x08, 0x06, 0xF0}), "truncated frame"},
        {"spare frame byte", record('F', {0x00, 0x00, 0x00}), "bad frame length"},
    };
    // Errors give the start of the bad record, so one offset serves every case wherever inside the
    // record the problem lies.
    const size_t offset = header().size() + first.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = header();
        append(file, first);
        append(file, c.bad);
        // A valid record follows so that a reader that skipped the bad one and went on would
        // return two records and fail the count.
        if (!c.at_end) append(file, record('F', {0x00, 0x00}));  // never reached
        write_bytes(path(), file);

        zt::TraceReader reader;
        auto records = read_all(path(), reader);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].catalogue.find("a"), 0u);
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(reader.error(), path() + ": " + c.message + " at byte " + std::to_string(offset));
        zt::TraceRecord r;
        EXPECT_FALSE(reader.next(r));  // final
    }
}

// A recording cut off anywhere yields exactly the records before the cut;
// a single flipped bit anywhere stops the reader at the record it hit.
TEST_F(TraceFileTest, EveryCutAndEveryFlippedBit) {
    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    w.write_catalogue(catalogue_of({desc("a", "A"), desc("b", "B")}, 4));
    // The first frame is all zeros with status 0, so its record has an empty map; the later ones
    // change values and statuses. The cuts and flips thus hit both forms.
    for (int k = 0; k < 4; ++k) w.write_frame(frame_of(1000 * k, {k * 0.25, -k * 3.0}, {0, uint8_t(k % 4)}));
    w.close();
    const Bytes file = read_bytes(path());

    std::vector<size_t> starts;  // offsets of the records, and the end
    {
        zt::TraceReader reader;
        auto all = read_all(path(), reader);
        ASSERT_EQ(all.size(), 5u);
        size_t p = header().size();
        while (p < file.size()) {
            starts.push_back(p);
            // The cursor starts behind the type byte. Once the length is read, its position is the
            // payload's start, and adding the length and 4 CRC bytes gives the next record.
            zt::TraceCursor c{file.data(), file.size(), p + 1};
            uint64_t len = zt::read_varint(c);
            p = c.pos + len + 4;
        }
        ASSERT_EQ(p, file.size());
        // The file's end is kept as a last entry, which stops the search in record_at().
        starts.push_back(p);
    }
    // Returns the record that contains the offset, which is also the number of whole records
    // before it. The offset must be below the file size, or the loop would run past the last
    // start.
    auto record_at = [&](size_t offset) {
        size_t k = 0;
        while (starts[k + 1] <= offset) ++k;
        return k;
    };

    for (size_t size = header().size(); size < file.size(); ++size) {
        write_bytes(path("cut.zttrace"), Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(size)));
        zt::TraceReader reader;
        auto records = read_all(path("cut.zttrace"), reader);
        size_t k = record_at(size);
        ASSERT_EQ(records.size(), k) << size;
        // A cut exactly between two records cannot be told from a finished recording, so it counts
        // as a clean end. Elsewhere the error depends on whether the cut fell in the record's
        // header or behind it.
        if (size == starts[k]) {
            EXPECT_FALSE(reader.failed()) << size;
        } else {
            std::string at = " at byte " + std::to_string(starts[k]);
            EXPECT_TRUE(reader.error() == path("cut.zttrace") + ": truncated record" + at ||
                        reader.error() == path("cut.zttrace") + ": truncated record header" + at)
                << reader.error();
        }
    }

    for (size_t i = header().size(); i < file.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes bad = file;
            bad[i] ^= static_cast<uint8_t>(1u << bit);
            write_bytes(path("flip.zttrace"), bad);
            zt::TraceReader reader;
            auto records = read_all(path("flip.zttrace"), reader);
            size_t k = record_at(i);
            ASSERT_EQ(records.size(), k) << i << " bit " << bit;
            // Only the end of the message is compared. A flip in the length byte can make a record
            // seem cut off or too large instead of failing its CRC, but the offset is the same in
            // each case.
            std::string at = " at byte " + std::to_string(starts[k]);
            EXPECT_TRUE(reader.failed());
            EXPECT_EQ(reader.error().substr(reader.error().size() - at.size()), at);
        }
    }
}

// ---- writer failures ------------------------------------------------------------

TEST_F(TraceFileTest, OpenFailures) {
    zt::TraceWriter w;
    std::string error;
    EXPECT_FALSE(w.open(path("no/such/dir.zttrace"), error));
    EXPECT_EQ(error, "cannot create " + path("no/such/dir.zttrace") + ": No such file or directory");
    EXPECT_FALSE(w.recording());

    // Writes to this device fail with a full disk. That open() already reports it means the header
    // is pushed out there and not kept in a buffer until later. The test is skipped where the
    // device does not exist.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(w.open("/dev/full", error));
        EXPECT_EQ(error, "cannot write /dev/full: No space left on device");
        EXPECT_FALSE(w.recording());
        w.write_frame(frame_of(1, {1.0}, {0}));  // harmless once closed
    }
}

// A write that fails midway stops the recording; the file keeps every whole
// record, each replaying its values, and the reason is logged and kept.
TEST_F(TraceFileTest, WriteFailureStopsRecordingAndKeepsWholeRecords) {
    zt::test::LogCapture log;
    const rlim_t limit = 300;
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with "File too large" instead.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);

    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    struct rlimit small = saved;
    // Only the soft limit is lowered, after open() has written the header. The hard limit stays,
    // so the old value can be restored without privileges.
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    std::vector<zt::SampleFrame> frames;
    w.write_catalogue(catalogue_of({desc("a"), desc("b"), desc("c")}, 1));
    for (int k = 0; k < 100 && w.recording(); ++k) {
        frames.push_back(frame_of(1000 * k, {k * 1.1, k * -7.3, std::sqrt(k + 0.5)}, {0, 0, uint8_t(k % 3)}));
        w.write_frame(frames.back());
    }
    // The limit and the signal handler apply to the whole process, so both are restored before
    // assertions that could end the test early.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(w.recording());
    EXPECT_EQ(w.failure(), "cannot write " + path() + ": File too large");
    EXPECT_TRUE(log.contains(ZT_LOG_ERROR, "trace: cannot write " + path() + ": File too large"));
    const auto size = fs::file_size(path());
    EXPECT_LE(size, limit);
    w.write_frame(frames.back());  // stopped: nothing more reaches the file
    w.write_catalogue(catalogue_of({desc("z")}, 2));
    EXPECT_EQ(fs::file_size(path()), size);

    zt::TraceReader reader;
    auto records = read_all(path(), reader);
    ASSERT_GE(records.size(), 2u);
    // One record is the catalogue, and the last frame handed over is the one that failed, so fewer
    // frames must come back than were passed in.
    ASSERT_LT(records.size() - 1, frames.size());  // the failed frame is not among them
    for (size_t k = 1; k < records.size(); ++k) {
        EXPECT_EQ(records[k].t_ms, frames[k - 1].t_ms);
        expect_same_bits(records[k].values, frames[k - 1].values);
        EXPECT_EQ(records[k].status, frames[k - 1].status);
    }
    // Both endings are accepted, since the limit may fall inside a record or just between two.
    // Anything but a cut-off last record would mean damaged data.
    if (reader.failed()) {
        EXPECT_NE(reader.error().find(": truncated record"), std::string::npos) << reader.error();
    }
}

TEST_F(TraceFileTest, RecordAboveTheReaderLimitIsNotWritten) {
    zt::test::LogCapture log;
    zt::TraceWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path(), error)) << error;
    // The label alone fills the maximum payload, so the key and the fixed fields push the record
    // over the limit.
    w.write_catalogue(catalogue_of({desc("a", std::string(zt::kTraceMaxPayload, 'x'))}, 1));
    EXPECT_FALSE(w.recording());
    EXPECT_EQ(w.failure(), "cannot write " + path() + ": record too large");
    EXPECT_TRUE(log.contains(ZT_LOG_ERROR, "trace: cannot write " + path() + ": record too large"));
    // The file still has only its 8 header bytes: the size is checked before any part of the
    // record is written.
    EXPECT_EQ(fs::file_size(path()), header().size());
}
