/*
 * Saves and loads history files and compares them byte by byte with files assembled here from the
 * layout: a 32-byte header, then one block per series and tier, each part with its own CRC. The
 * fixture carries the store, path, error text and access value between calls. A load empties the
 * store, fills it with the blocks it accepts and sets the access value; a later save or write
 * obeys that value by replacing the file, copying it aside first, or refusing. Damaged bytes,
 * injected file errors and folders in place of files drive the failure paths.
 */
#include "core/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_util.h"
#include "log_capture.h"
#include "scratch_folder.h"

namespace zt {
namespace {

using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// One minute in milliseconds, the bucket width of tier 1.
constexpr int64_t kMin = 60000;

// Little-endian byte builder for the expected files, independent of the
// writer's helpers.
struct Bytes {
    std::string s;
    Bytes& raw(const std::string& t) {
        s += t;
        return *this;
    }
    // Appends the low width bytes of v, lowest first, whatever the host's byte order: le(0x0102,
    // 2) gives 02 01. It returns the builder so that calls chain in file order.
    Bytes& le(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& u8(uint8_t v) { return le(v, 1); }
    Bytes& u16(uint16_t v) { return le(v, 2); }
    Bytes& u32(uint32_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    // The conversion to unsigned works modulo 2^64, so a negative time keeps its two's complement
    // bits: -1 becomes eight ff bytes.
    Bytes& i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
    // bit_cast takes the bits of the number and not its value, so signed zeros and the last bit of
    // the mantissa reach the file unchanged.
    Bytes& f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }
    Bytes& f32(float v) { return le(std::bit_cast<uint32_t>(v), 4); }
};

// The range from..from+n must lie within s, as nothing here checks it.
uint32_t crc_of(const std::string& s, size_t from, size_t n) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data() + from), static_cast<uInt>(n)));
}

// A header per the layout, with its CRC over bytes 0..23.
std::string header(uint32_t blocks, uint64_t sequence, uint32_t version = 1, uint32_t reserved = 0) {
    Bytes h;
    // The sequence lands at offset 16 and the CRC at 24, offsets that the damage tests flip bits
    // at.
    h.raw("ZTH1").u32(version).u32(blocks).u32(0).u64(sequence);
    // The reserved field follows the CRC and is not covered by it, so a header with a wrong
    // reserved value still has a valid CRC and can only fail on that field itself.
    h.u32(crc_of(h.s, 0, 24)).u32(reserved);
    return h.s;
}

// The open bucket in file order: six values of 8 bytes, 48 bytes in all.
struct Open {
    int64_t start;
    double min, max, sum;
    int64_t count;
    double last;
};

// A block per the layout: magic, length, payload, CRC over all before it.
std::string block(const std::string& key, uint8_t tier, uint32_t capacity, int64_t last_t, const Open& open,
                  const std::vector<zt_history_point>& points, const std::string& extra = "") {
    Bytes p;
    // The fixed part of a payload is 68 bytes besides the key: 2 for the key length, 1 for the
    // tier, 1 zero byte, 4 each for capacity and point count, 8 for the last time and 48 for the
    // open bucket. Each point adds 24.
    p.u16(static_cast<uint16_t>(key.size())).raw(key).u8(tier).u8(0).u32(capacity);
    p.u32(static_cast<uint32_t>(points.size())).i64(last_t);
    p.i64(open.start).f64(open.min).f64(open.max).f64(open.sum).i64(open.count).f64(open.last);
    for (auto& pt : points) p.i64(pt.t_ms).f32(pt.min).f32(pt.max).f32(pt.mean).f32(pt.last);
    // Extra bytes count in the length and the CRC, so a block that carries them is intact as a
    // block and can be rejected only when its payload is read.
    p.raw(extra);
    Bytes b;
    b.raw("ZTHB").u32(static_cast<uint32_t>(p.s.size())).raw(p.s);
    // Magic, length and CRC make 12 bytes around the payload, the smallest size a block can have.
    b.u32(crc_of(b.s, 0, b.s.size()));
    return b.s;
}

// Shared state for the tests below. Members are built in order of declaration, so dir must stay
// above path, which is made from it.
class HistoryFileTest : public ::testing::Test {
protected:
    ScratchFolder dir;
    std::string path = dir.file("history.zth");
    HistoryStore store;
    std::string error;
    // Starts at the refusing value, so a test that expects kReplace or kCopyFirst after a load
    // fails if the load did not set it.
    HistoryFileAccess access = HistoryFileAccess::kKeep;

    int32_t load() { return load_history_file(store, path, error, access); }
    // Passes kReplace whatever the last load put in access; tests that need that value to count
    // call save_history_file or write_history_file themselves.
    bool save() { return save_history_file(store, path, HistoryFileAccess::kReplace, error); }
};

TEST_F(HistoryFileTest, SavesExactBytesOfASmallStore) {
    // "b": values 1, 3 in minute 0 and 2 in minute 1, all in hour 0.
    SeriesHistory& b = store.series("b");
    HistoryStore::record(b, 1000, 1.0);
    HistoryStore::record(b, 2000, 3.0);
    // Falls in minute 1 and so closes minute 0 into a point, while the hour bucket stays open with
    // all three values.
    HistoryStore::record(b, kMin + 5, 2.0);
    store.series("a");  // no values at all: still two blocks
    ASSERT_TRUE(save()) << error;

    // Four blocks: two series with two tiers each. "a" comes first although "b" was created first,
    // so the blocks follow key order.
    std::string expected = header(4, 1);
    expected += block("a", 1, 1440, 0, {0, 0, 0, 0, 0, 0}, {});
    expected += block("a", 2, 720, 0, {0, 0, 0, 0, 0, 0}, {});
    // Minute 0 closed as min 1, max 3, mean (1 + 3) / 2 = 2 and last 3; the open bucket holds the
    // single value of minute 1. In the hour block below, the sum is 1 + 3 + 2 = 6 over a count of
    // 3.
    expected += block("b", 1, 1440, kMin + 5, {kMin, 2, 2, 2, 1, 2}, {{0, 1.0f, 3.0f, 2.0f, 3.0f}});
    expected += block("b", 2, 720, kMin + 5, {0, 1, 3, 6, 3, 2}, {});
    EXPECT_EQ(read_bytes(path), expected);
    // Guards the byte builder itself: 32 for the header, 81 for each block with a one-letter key
    // and no points, and 105 for the one with a point, 380 in total.
    EXPECT_EQ(expected.size(), 32u + 2 * (12 + 68 + 1) + (12 + 68 + 1 + 24) + (12 + 68 + 1));

    // The next save counts on from the file it replaces.
    ASSERT_TRUE(save()) << error;
    EXPECT_EQ(read_bytes(path).substr(0, 32), header(4, 2));
}

TEST_F(HistoryFileTest, RoundTripKeepsEveryField) {
    for (int i = 0; i < 3000; ++i) {
        // Three values a minute, starting at -7 minutes, so negative times pass through the file
        // as well.
        HistoryStore::record(store.series("cpu.load"), int64_t(i) * 20000 - 7 * kMin, std::sin(i) * 100.0);
        if (i % 3 == 0) HistoryStore::record(store.series("mem.used"), int64_t(i) * kMin, double(i));
    }
    ASSERT_TRUE(save()) << error;
    // Loading goes into a second store, which leaves the first one intact for comparison.
    HistoryStore loaded;
    ASSERT_EQ(load_history_file(loaded, path, error, access), kHistoryLoaded) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(access, HistoryFileAccess::kReplace);
    EXPECT_EQ(loaded.keys(), store.keys());
    for (const auto& key : store.keys()) {
        EXPECT_EQ(loaded.last_time(key), store.last_time(key));
        for (int32_t tier : {1, 2}) {
            TierSnapshot a, b;
            ASSERT_TRUE(store.snapshot(key, tier, a));
            ASSERT_TRUE(loaded.snapshot(key, tier, b));
            ASSERT_EQ(a.points.size(), b.points.size());
            // memcmp compares bits, so a zero that changed sign or a mean that is off by its last
            // bit is caught, which == on floats could miss or blur.
            EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(zt_history_point)), 0);
            EXPECT_EQ(std::memcmp(&a.open, &b.open, sizeof a.open), 0);
        }
    }
}

TEST_F(HistoryFileTest, EmptyStoreAndSequences) {
    ASSERT_TRUE(save()) << error;
    // A store without series gives a header and nothing else.
    EXPECT_EQ(read_bytes(path), header(0, 1));
    EXPECT_EQ(load(), kHistoryLoaded);

    write_bytes(path, header(0, 41));
    ASSERT_TRUE(save());
    EXPECT_EQ(read_bytes(path), header(0, 42));

    // A predecessor with a bad header CRC restarts the count.
    std::string bad = header(0, 41);
    // Byte 24 is the first byte of the CRC. The stored sequence of 41 is unharmed, yet it may not
    // be used once the check fails, so the new file gets 1 and not 42.
    bad[24] ^= 1;
    write_bytes(path, bad);
    ASSERT_TRUE(save());
    EXPECT_EQ(read_bytes(path), header(0, 1));
}

TEST_F(HistoryFileTest, KeysTooLongForTheFormatAreNotSaved) {
    // The key length is a 16-bit field, so 65535 is the longest key that fits. The longer one is
    // left out without failing the save, and the header counts only the 2 blocks of the other.
    store.series(std::string(65536, 'k'));
    store.series(std::string(65535, 'k'));
    ASSERT_TRUE(save()) << error;
    std::string file = read_bytes(path);
    EXPECT_EQ(file.substr(0, 32), header(2, 1));
    EXPECT_EQ(load(), kHistoryLoaded) << error;
    EXPECT_EQ(store.keys(), std::vector<std::string>{std::string(65535, 'k')});
}

TEST_F(HistoryFileTest, DamagedHeaderIsMovedAside) {
    struct Case {
        std::string file;
        std::string reason;
    };
    std::string crc_bad = header(0, 1);
    // Byte 16 is the lowest byte of the sequence, which the CRC covers.
    crc_bad[16] ^= 1;
    // The rows also fix the order of the checks. The one with "ZTH2" has a stale CRC too, but must
    // be reported as bad magic. The rows with version 2 and reserved 7 carry a matching CRC, so
    // they get past that check and fail on their own field.
    const std::vector<Case> cases = {
        {"", "file shorter than the header"},
        {header(0, 1).substr(0, 31), "file shorter than the header"},
        {"ZTH2" + header(0, 1).substr(4), "bad magic"},
        {crc_bad, "header CRC mismatch"},
        {header(0, 1, 2), "unknown format version 2"},
        {header(0, 1, 1, 7), "bad reserved field"},
    };
    for (const auto& c : cases) {
        write_bytes(path, c.file);
        // Puts a series into the store so that the size of 0 expected below shows that a failed
        // load still empties it.
        HistoryStore::record(store.series("stale"), 0, 1.0);
        EXPECT_EQ(load(), kHistoryMovedAside) << c.reason;
        EXPECT_EQ(error, path + ": " + c.reason + "; renamed to .bad");
        EXPECT_EQ(access, HistoryFileAccess::kReplace);
        EXPECT_EQ(store.size(), 0u);
        // From the second row on, a .bad from the row before already exists, so moving aside must
        // replace it.
        EXPECT_EQ(read_bytes(path + ".bad"), c.file);
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The next save starts a new file.
    ASSERT_TRUE(save());
    // Nothing is left at the path to count on from, so the sequence starts at 1 again.
    EXPECT_EQ(read_bytes(path), header(0, 1));
}

TEST_F(HistoryFileTest, HeaderThatCannotBeMovedAsideIsKept) {
    // Longer than the 32 bytes of a header, so that the magic is what fails and not the length.
    write_bytes(path, "ZTH2 and something newer, long enough");
    // Makes the rename fail with the given error. The fault is cleared right after the load so
    // that it cannot reach the steps that follow.
    inject_file_fault(FileStep::kRename, EACCES);
    // The result is the same as for a file that was moved; only the access value and the error
    // text tell that it is still in place.
    EXPECT_EQ(load(), kHistoryMovedAside);
    inject_file_fault(FileStep::kNone, 0);
    EXPECT_EQ(error, path + ": bad magic; not moved aside (cannot rename " + path + " to " + path + ".bad (error " +
                         std::to_string(EACCES) + "))");
    // The success message ends in "renamed to .bad", and a reader of the failure text must not
    // take it for that.
    EXPECT_EQ(error.find("renamed"), std::string::npos);
    EXPECT_EQ(access, HistoryFileAccess::kKeep);
    EXPECT_FALSE(save_history_file(store, path, access, error));
    EXPECT_EQ(error, "not replacing " + path + ": it could not be loaded");
    EXPECT_EQ(read_bytes(path), "ZTH2 and something newer, long enough");
}

TEST_F(HistoryFileTest, UnreadableFileIsNeverReplaced) {
    // A folder in place of the file opens but cannot be read.
    std::filesystem::create_directory(path);
    EXPECT_EQ(load(), kHistoryNotLoaded);
    EXPECT_EQ(error, "cannot read " + path + ": " + system_error_text(EISDIR));
    EXPECT_EQ(access, HistoryFileAccess::kKeep);
    EXPECT_FALSE(save_history_file(store, path, access, error));
    // Even a caller that ignores the load's answer cannot replace it.
    EXPECT_FALSE(save());
    EXPECT_EQ(error, "cannot read " + path + ": " + system_error_text(EISDIR));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

#ifndef _WIN32  // read permission is a POSIX mode bit
TEST_F(HistoryFileTest, FileWithoutReadPermissionIsKept) {
    // Mode bits do not stop root from reading, so the load would succeed and the test would prove
    // nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write_bytes(path, header(0, 5));
    // 0200 lets the owner write but not read, so the failure comes from reading alone.
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    EXPECT_EQ(load(), kHistoryNotLoaded);
    EXPECT_EQ(error, "cannot read " + path + ": " + system_error_text(EACCES));
    EXPECT_EQ(access, HistoryFileAccess::kKeep);
    EXPECT_FALSE(save());
    // Read permission has to come back before the test can compare the bytes.
    chmod(path.c_str(), 0600);
    EXPECT_EQ(read_bytes(path), header(0, 5));
}
#endif

TEST_F(HistoryFileTest, MissingFileLoadsNothingSilently) {
    HistoryStore::record(store.series("stale"), 0, 1.0);
    // Kept to show that the load gives the store a new epoch even though there was nothing to
    // read.
    uint64_t epoch = store.epoch();
    EXPECT_EQ(load(), kHistoryNotLoaded);
    EXPECT_EQ(error, "");
    // With no file there is nothing to protect, so the next save may write at once.
    EXPECT_EQ(access, HistoryFileAccess::kReplace);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_NE(store.epoch(), epoch);
}

TEST_F(HistoryFileTest, DamagedBlocksAreSkippedAndCounted) {
    const Open none{0, 0, 0, 0, 0, 0};
    const std::string a = block("a", 1, 1440, 5, {0, 1, 1, 1, 1, 1}, {{-kMin, 1, 2, 1.5f, 2}});
    const std::string b = block("b", 2, 720, 9, none, {});
    std::string a_flipped = a;
    // The CRC takes the last 4 bytes, so size - 5 is the last byte of the payload.
    a_flipped[a.size() - 5] ^= 0x40;  // last payload byte
    struct Case {
        const char* name;
        std::string file;
        int32_t result;
        std::string text;  // after "PATH: "
        std::vector<std::string> keys;
    };
    // After a bad stretch the search goes on to the next good block, and 20 stray bytes count as
    // one corrupt part. A tail of 11 bytes is shorter than the smallest block and is ignored; 12
    // bytes count. A header that promises more blocks than are found makes the load partial
    // without any corrupt part. The blocks from tier 3 to the negative count have valid CRCs, so
    // they are rejected for what their payload says.
    const std::vector<Case> cases = {
        {"clean", header(2, 1) + a + b, kHistoryLoaded, "", {"a", "b"}},
        {"flipped payload", header(2, 1) + a_flipped + b, kHistoryPartial, "1 of 2 blocks loaded, 1 corrupt", {"b"}},
        {"garbage between", header(2, 1) + a + std::string(20, 'x') + b, kHistoryPartial,
         "2 of 2 blocks loaded, 1 corrupt", {"a", "b"}},
        {"11 bytes trailing", header(2, 1) + a + b + std::string(11, '\xff'), kHistoryLoaded, "", {"a", "b"}},
        {"12 bytes trailing", header(2, 1) + a + b + std::string(12, '\xff'), kHistoryPartial,
         "2 of 2 blocks loaded, 1 corrupt", {"a", "b"}},
        {"truncated", header(2, 1) + a + b.substr(0, b.size() - 1), kHistoryPartial,
         "1 of 2 blocks loaded, 1 corrupt", {"a"}},
        {"header counts more", header(3, 1) + a + b, kHistoryPartial, "2 of 3 blocks loaded", {"a", "b"}},
        {"tier 3", header(2, 1) + block("c", 3, 1440, 0, none, {}) + b, kHistoryPartial,
         "1 of 2 blocks loaded, 1 corrupt", {"b"}},
        {"more points than capacity", header(2, 1) + block("c", 1, 0, 0, none, {{0, 1, 1, 1, 1}}) + b,
         kHistoryPartial, "1 of 2 blocks loaded, 1 corrupt", {"b"}},
        {"byte after the points", header(2, 1) + block("c", 1, 1440, 0, none, {}, "z") + b, kHistoryPartial,
         "1 of 2 blocks loaded, 1 corrupt", {"b"}},
        {"empty key", header(2, 1) + block("", 1, 1440, 0, none, {}) + b, kHistoryPartial,
         "1 of 2 blocks loaded, 1 corrupt", {"b"}},
        {"negative open count", header(2, 1) + block("c", 1, 1440, 0, {0, 0, 0, 0, -1, 0}, {}) + b, kHistoryPartial,
         "1 of 2 blocks loaded, 1 corrupt", {"b"}},
        {"length past the end", header(1, 1) + a.substr(0, 4) + "\xff\xff\xff\x7f" + a.substr(8), kHistoryPartial,
         "0 of 1 blocks loaded, 1 corrupt", {}},
    };
    // One store and one path serve all rows, so the key comparison also shows that nothing stays
    // behind from the row before.
    for (const auto& c : cases) {
        write_bytes(path, c.file);
        EXPECT_EQ(load(), c.result) << c.name;
        EXPECT_EQ(error, c.text.empty() ? "" : path + ": " + c.text) << c.name;
        EXPECT_EQ(store.keys(), c.keys) << c.name;
        EXPECT_EQ(access, c.result == kHistoryPartial ? HistoryFileAccess::kCopyFirst : HistoryFileAccess::kReplace)
            << c.name;
    }
    // The block that loaded carries its contents.
    write_bytes(path, header(2, 1) + a + b);
    ASSERT_EQ(load(), kHistoryLoaded);
    // The end of a query is exclusive, so this range holds the closed point at -1 minute and the
    // open bucket at 0, which makes two.
    auto points = store.query("a", 1, -kMin, kMin);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].mean, 1.5f);
    EXPECT_EQ(store.last_time("a"), 5);
    EXPECT_EQ(store.last_time("b"), 9);
}

// A partly damaged file is copied aside whole before the first save replaces
// it, and only then; while the copy cannot be made, saves refuse.
TEST_F(HistoryFileTest, PartlyDamagedFileIsCopiedAsideBeforeTheFirstSave) {
    const Open none{0, 0, 0, 0, 0, 0};
    std::string damaged = block("a", 1, 1440, 5, none, {});
    damaged[damaged.size() - 5] ^= 0x40;
    // Block "a" is damaged and "b" is good, so the load is partial. The sequence of 7 is what the
    // next save has to count on from.
    const std::string old = header(2, 7) + damaged + block("b", 2, 720, 9, none, {});
    write_bytes(path, old);
    ASSERT_EQ(load(), kHistoryPartial);
    ASSERT_EQ(access, HistoryFileAccess::kCopyFirst);

    // The copy cannot be made while a folder stands at its name.
    std::filesystem::create_directory(path + ".bad");
    test::LogCapture log;
    std::vector<uint8_t> bytes;
    // The store is encoded once and the same bytes are written several times below; the sequence
    // is filled in by each write and not by the encoder.
    encode_history_file(store, bytes);
    uint64_t sequence = 0;
    EXPECT_FALSE(write_history_file(bytes, path, access, sequence, error));
    // rfind with position 0 tests for a prefix, because the end of the message depends on the
    // system error.
    EXPECT_EQ(error.rfind("not replacing " + path + ": cannot keep a copy: ", 0), 0u) << error;
    EXPECT_EQ(read_bytes(path), old);
    EXPECT_EQ(access, HistoryFileAccess::kCopyFirst);

    std::filesystem::remove(path + ".bad");
    ASSERT_TRUE(write_history_file(bytes, path, access, sequence, error)) << error;
    EXPECT_EQ(read_bytes(path + ".bad"), old);
    // The write itself moves access on from kCopyFirst once the copy exists; that is what stops
    // the next write from copying again.
    EXPECT_EQ(access, HistoryFileAccess::kReplace);
    // One more than the 7 in the replaced file, although the caller passed in 0.
    EXPECT_EQ(sequence, 8u);
    ASSERT_TRUE(write_history_file(bytes, path, access, sequence, error)) << error;
    // A second copy would put the new file over the old bytes and lose the damaged original.
    EXPECT_EQ(read_bytes(path + ".bad"), old) << "copied once";
    size_t notes = 0;
    // Each comparison yields 0 or 1, so the sum is the number of matching warnings; two successful
    // writes must leave exactly one.
    for (const auto& [level, text] : log.lines())
        notes += level == ZT_LOG_WARN && text == "history: " + path + " had damaged blocks; kept a copy as " + path +
                                                     ".bad before replacing it";
    EXPECT_EQ(notes, 1u);
    HistoryStore again;
    EXPECT_EQ(load_history_file(again, path, error, access), kHistoryLoaded) << error;
    EXPECT_EQ(again.keys(), std::vector<std::string>{"b"});
}

// One writer's save sequence never goes back, even when its file went.
TEST_F(HistoryFileTest, SaveSequenceCountsOnFromTheWritersLastSave) {
    std::vector<uint8_t> bytes;
    encode_history_file(store, bytes);
    HistoryFileAccess replace = HistoryFileAccess::kReplace;
    // Stands for a writer whose last save was number 5. There is no file yet, so the 6 that
    // follows can come only from this value.
    uint64_t sequence = 5;
    ASSERT_TRUE(write_history_file(bytes, path, replace, sequence, error)) << error;
    EXPECT_EQ(read_bytes(path).substr(0, 32), header(0, 6));
    // Without the file, the 7 below can again come only from the number the last write left in
    // sequence.
    std::filesystem::remove(path);
    ASSERT_TRUE(write_history_file(bytes, path, replace, sequence, error)) << error;
    EXPECT_EQ(read_bytes(path).substr(0, 32), header(0, 7));
    EXPECT_EQ(sequence, 7u);
}

TEST_F(HistoryFileTest, OverlappingBlockClaimsAreCheckedWithoutRereadingThem) {
    // Thousands of "ZTHB" claims, each spanning the rest of the file, and
    // two good blocks after them; every claim fails its checksum. Large
    // claims starting at every offset also check the range checksum against
    // a plain one across its stride boundaries.
    const Open none{0, 0, 0, 0, 0, 0};
    const std::string a = block("a", 1, 1440, 5, none, {{0, 1, 2, 1.5f, 2}});
    const std::string b = block("b", 2, 720, 9, none, {});
    const size_t claims = 20000;
    const size_t size = 32 + claims * 8 + a.size() + b.size();
    std::string garbage;
    for (size_t i = 0; i < claims; ++i) {
        size_t pos = 32 + i * 8;
        Bytes claim;
        // The length makes each claim end exactly at the end of the file, so it passes the bounds
        // check and only its checksum can reject it. Each claim also contains all later ones;
        // checksumming every one from scratch would read about 1.6 GB for a file of some 160 KB.
        claim.raw("ZTHB").u32(static_cast<uint32_t>(size - pos - 12));
        garbage += claim.s;
    }
    write_bytes(path, header(2, 1) + garbage + a + b);
    EXPECT_EQ(load(), kHistoryPartial);
    // Every claim counts as a corrupt part of its own, since the search resumes inside the
    // rejected one and finds the next just 8 bytes on.
    EXPECT_EQ(error, path + ": 2 of 2 blocks loaded, " + std::to_string(claims) + " corrupt");
    EXPECT_EQ(store.keys(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HistoryFileTest, OversizedBlockKeepsTheNewestPoints) {
    std::vector<zt_history_point> points;
    for (int64_t i = 0; i < 2000; ++i) points.push_back({i * kMin, 0, 0, 0, float(i)});
    // The block states a capacity of 2000, so it agrees with itself and loads without complaint
    // although tier 1 keeps only 1440 points.
    write_bytes(path, header(1, 1) + block("k", 1, 2000, 0, {0, 0, 0, 0, 0, 0}, points));
    ASSERT_EQ(load(), kHistoryLoaded) << error;
    auto got = store.query("k", 1, 0, INT64_MAX);
    // The open bucket has a count of 0 and adds no point. The oldest 2000 - 1440 = 560 points are
    // dropped, so the first one kept has 560 as its last value.
    ASSERT_EQ(got.size(), 1440u);
    EXPECT_EQ(got.front().last, 560.0f);
    EXPECT_EQ(got.back().last, 1999.0f);
}

TEST_F(HistoryFileTest, FailedSaveKeepsTheFileAndSaysWhy) {
    write_bytes(path, header(0, 3));
    HistoryStore::record(store.series("k"), 0, 1.0);
    // The error names the .tmp file: new bytes go there first, so a full disk leaves the old file
    // whole.
    inject_file_fault(FileStep::kWrite, ENOSPC);
    EXPECT_FALSE(save());
    inject_file_fault(FileStep::kNone, 0);
    EXPECT_EQ(error, "cannot write " + path + ".tmp: " + system_error_text(ENOSPC));
    EXPECT_EQ(read_bytes(path), header(0, 3));

    // The folder "none" does not exist, so creating the temporary file already fails.
    std::string elsewhere = dir.file("none/h.zth");
    EXPECT_FALSE(save_history_file(store, elsewhere, HistoryFileAccess::kReplace, error));
    EXPECT_EQ(error, "cannot create " + elsewhere + ".tmp: No such file or directory");
}

}  // namespace
}  // namespace zt
