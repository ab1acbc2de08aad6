// Saving and loading the history file (layout in history_file.h).
#include "core/history_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/byte_io.h"
#include "core/file_util.h"
#include "core/log.h"

namespace zt {

namespace {

constexpr size_t kHeaderSize = 32;
constexpr size_t kBlockHead = 8;     // magic and payload length
// This is also the size of a block with an empty payload, so it is the least that must remain in
// the file before the loader looks at a block head.
constexpr size_t kBlockOverhead = 12;  // head and CRC
// The 68 bytes are the key length (2), the tier (1), a zero byte (1), the capacity (4), the point
// count (4), the last time (8) and the six 8-byte fields of the open bucket (48).
constexpr size_t kPayloadFixed = 68;   // payload bytes besides key and points
constexpr size_t kPointSize = 24;
constexpr size_t kMaxKey = 65535;
constexpr uint32_t kVersion = 1;
constexpr char kFileMagic[4] = {'Z', 'T', 'H', '1'};
constexpr char kBlockMagic[4] = {'Z', 'T', 'H', 'B'};
static_assert(sizeof(zt_history_point) == kPointSize);

// CRC-32 of any byte range of one buffer without reading the range: prefix
// checksums every kStride bytes and zlib's combine, which is linear in its
// first argument, so crc(a..b) = crc(0..b) ^ combine(crc(0..a), 0, b - a).
// A damaged file's resync tries a block at every "ZTHB" it finds, each
// claiming any length; checking each by reading its whole length would let
// a crafted file of overlapping claims cost quadratic time.
class RangeCrc {
public:
    // A range costs at most two partial reads, each shorter than this stride, plus one combine,
    // whatever length a block claims.
    static constexpr size_t kStride = 4096;

    // Entry k holds the CRC of the first k * 4096 bytes. A buffer of 10000 bytes gets three
    // entries, for 0, 4096 and 8192 bytes. Only the pointer is kept, so the buffer must outlive
    // this object and stay unchanged.
    RangeCrc(const uint8_t* data, size_t size) : data_(data) {
        uLong c = crc32_z(0, nullptr, 0);
        checkpoints_.reserve(size / kStride + 1);
        checkpoints_.push_back(c);
        for (size_t at = 0; at + kStride <= size; at += kStride) checkpoints_.push_back(c = crc32_z(c, data + at, kStride));
    }

    // Needs begin <= end <= size. Nothing is checked here; the loader tests the claimed length
    // before it calls this.
    uint32_t range(size_t begin, size_t end) const {
        uLong before = prefix(begin);
        return static_cast<uint32_t>(prefix(end) ^ crc32_combine(before, 0, static_cast<z_off_t>(end - begin)));
    }

private:
    // Continues from the nearest checkpoint at or below `end`. For end = 10000, k is 2 and only
    // the 1808 bytes after offset 8192 are read.
    uLong prefix(size_t end) const {
        size_t k = end / kStride;
        return crc32_z(checkpoints_[k], data_ + k * kStride, end - k * kStride);
    }

    const uint8_t* data_;
    std::vector<uLong> checkpoints_;
};

void put_bytes(std::vector<uint8_t>& b, const void* p, size_t n) {
    auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
}

// The CRC covers bytes 0 to 23 only, so the reserved word at offset 28 lies outside it and the
// loader has to test that word separately.
bool header_crc_ok(const uint8_t* header) {
    return load_le<uint32_t>(header + 24) == crc32_of(header, 24);
}

// The save sequence of the file being replaced, 0 when there is no valid
// header. False (with `error`) when a file exists but cannot be read: it
// must not be replaced by what we know.
bool previous_sequence(const std::string& path, uint64_t& sequence, std::string& error) {
    sequence = 0;
    std::FILE* f = open_file_utf8(path, "rb");
    if (!f) {
        if (errno == ENOENT) return true;
        error = "cannot read " + path + ": " + system_error_text(errno);
        return false;
    }
    uint8_t header[kHeaderSize];
    // errno is cleared first so that an older value is not taken for the reason of a failed read,
    // and it is saved before fclose, which may change it. If fread sets none, EIO stands in.
    errno = 0;
    size_t got = std::fread(header, 1, kHeaderSize, f);
    int read_errno = errno;
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path + ": " + system_error_text(read_errno ? read_errno : EIO);
        return false;
    }
    // A short file, a foreign magic or a wrong CRC is not an error here: the sequence stays 0 and
    // the numbering starts again.
    if (got == kHeaderSize && std::memcmp(header, kFileMagic, 4) == 0 && header_crc_ok(header))
        sequence = load_le<uint64_t>(header + 16);
    return true;
}

// Answers kHistoryMovedAside whether or not the rename worked. Only `access` tells the two apart:
// the loader has set it to kReplace before, and a failed move turns it into kKeep.
int32_t quarantine_history_file(std::string& error, const std::string& path, const std::string& reason,
                                const FileIdentity& seen, HistoryFileAccess& access) {
    std::string move_error;
    if (move_file_aside(path, path + ".bad", seen, move_error)) {
        error = path + ": " + reason + "; renamed to .bad";
    } else {
        error = path + ": " + reason + "; not moved aside (" + move_error + ")";
        access = HistoryFileAccess::kKeep;
    }
    return kHistoryMovedAside;
}

// Keeps the partly loaded file at `path` as PATH.bad before a save replaces
// it. A file that has gone meanwhile leaves nothing to keep.
bool copy_history_aside(const std::string& path, std::string& error) {
    std::vector<uint8_t> old;
    int error_number = 0;
    if (!read_file_all(path, old, error_number)) {
        if (error_number == ENOENT) return true;
        error = "not replacing " + path + ": cannot read it to keep a copy: " + system_error_text(error_number);
        return false;
    }
    std::string copy_error;
    if (!write_file_atomic(path + ".bad", old.data(), old.size(), copy_error)) {
        error = "not replacing " + path + ": cannot keep a copy: " + copy_error;
        return false;
    }
    log_printf(kLogWarn, "history: %s had damaged blocks; kept a copy as %s.bad before replacing it", path.c_str(),
               path.c_str());
    return true;
}

}  // namespace

void append_history_block(std::vector<uint8_t>& b, const std::string& key, int32_t tier, const TierSnapshot& snap,
                          int64_t last_t_ms) {
    // The buffer already holds the header and earlier blocks, so the length and the CRC below are
    // computed relative to this offset.
    const size_t start = b.size();
    put_bytes(b, kBlockMagic, 4);
    // Placeholder for the payload length, which is filled in once the points are written.
    put_le<uint32_t>(b, 0);
    put_le(b, static_cast<uint16_t>(key.size()));
    put_bytes(b, key.data(), key.size());
    put_le(b, static_cast<uint8_t>(tier));
    put_le<uint8_t>(b, 0);
    put_le(b, static_cast<uint32_t>(tier_capacity(tier)));
    put_le(b, static_cast<uint32_t>(snap.points.size()));
    put_i64(b, last_t_ms);
    put_i64(b, snap.open.start);
    put_f64(b, snap.open.min);
    put_f64(b, snap.open.max);
    put_f64(b, snap.open.sum);
    put_i64(b, snap.open.count);
    put_f64(b, snap.open.last);
    for (const auto& p : snap.points) {
        put_i64(b, p.t_ms);
        put_f32(b, p.min);
        put_f32(b, p.max);
        put_f32(b, p.mean);
        put_f32(b, p.last);
    }
    // The length must be stored before the CRC is taken, because the CRC covers the block head
    // too. A 3-byte key with 2 points gives 68 + 3 + 48 = 119 as the length, and the whole block
    // takes 131 bytes.
    store_le(b.data() + start + 4, static_cast<uint32_t>(b.size() - start - kBlockHead));
    put_le(b, crc32_of(b.data() + start, b.size() - start));
}

// Reads the fields in the order append_history_block writes them and touches the store only after
// every check has passed, so a rejected block leaves no trace there. The CRC is the caller's
// business.
bool parse_history_block(const uint8_t* payload, size_t length, HistoryStore& store) {
    ByteCursor r{payload, length};
    const size_t k = r.le<uint16_t>();
    const uint8_t* key = r.take(k);
    const uint8_t tier = r.le<uint8_t>();
    r.le<uint8_t>();
    const uint32_t capacity = r.le<uint32_t>();
    const uint32_t n = r.le<uint32_t>();
    const int64_t last_t_ms = r.i64();
    TierSnapshot snap;
    snap.open.start = r.i64();
    snap.open.min = r.f64();
    snap.open.max = r.f64();
    snap.open.sum = r.f64();
    snap.open.count = r.i64();
    snap.open.last = r.f64();
    // The exact length equation, computed in 64 bits, ties n to bytes that are really present, so
    // the resize below cannot be driven by an invented count. The capacity compared here is the
    // one in the block; restore applies the current one itself.
    if (!r.ok || k == 0 || (tier != kMinuteTier && tier != kHourTier) || n > capacity || snap.open.count < 0 ||
        static_cast<uint64_t>(length) != kPayloadFixed + k + uint64_t{kPointSize} * n)
        return false;
    snap.points.resize(n);
    for (auto& p : snap.points) {
        p.t_ms = r.i64();
        p.min = r.f32();
        p.max = r.f32();
        p.mean = r.f32();
        p.last = r.f32();
    }
    store.restore(std::string_view(reinterpret_cast<const char*>(key), k), tier, snap, last_t_ms);
    return true;
}

void encode_history_file(const HistoryStore& store, std::vector<uint8_t>& b) {
    // The header; the block count below, the save sequence and the CRC by
    // write_history_file.
    b.assign(kHeaderSize, 0);
    std::memcpy(b.data(), kFileMagic, 4);
    store_le(b.data() + 4, kVersion);

    uint32_t blocks = 0;
    TierSnapshot snap;
    for (const std::string& key : store.keys()) {
        // Such a key does not fit the 16-bit length field. It is skipped before the counter moves,
        // so the header's count still matches the blocks written.
        if (key.size() > kMaxKey) continue;
        const int64_t last = store.last_time(key);
        for (int32_t tier : {kMinuteTier, kHourTier}) {
            // The result needs no check, since the key comes from keys() and both tiers exist. A
            // tier without points still gets a block, with N = 0. `snap` is reused to save
            // allocations.
            store.snapshot(key, tier, snap);
            append_history_block(b, key, tier, snap, last);
            ++blocks;
        }
    }
    store_le(b.data() + 8, blocks);
}

bool write_history_file(std::vector<uint8_t>& bytes, const std::string& path, HistoryFileAccess& access,
                        uint64_t& sequence, std::string& error) {
    if (access == HistoryFileAccess::kKeep) {
        error = "not replacing " + path + ": it could not be loaded";
        return false;
    }
    if (bytes.size() < kHeaderSize) {
        error = "not replacing " + path + ": nothing encoded";
        return false;
    }
    uint64_t previous = 0;
    if (!previous_sequence(path, previous, error)) return false;
    // The copy comes before the write that replaces the original. `access` changes as soon as the
    // copy exists, so a retry after a failed write does not copy again.
    if (access == HistoryFileAccess::kCopyFirst) {
        if (!copy_history_aside(path, error)) return false;
        access = HistoryFileAccess::kReplace;
    }
    // Taking the larger of the two keeps the number rising even if the file at the path was
    // changed or removed: with 7 in the file and 9 last written here, the next is 10.
    const uint64_t next = std::max(previous, sequence) + 1;
    store_le(bytes.data() + 16, next);
    // Has to follow the line above, because the sequence at bytes 16 to 23 is part of what the CRC
    // covers.
    store_le(bytes.data() + 24, crc32_of(bytes.data(), 24));
    if (!write_file_atomic(path, bytes.data(), bytes.size(), error)) return false;
    // Updated only after the write succeeded, so a failed attempt uses up no number.
    sequence = next;
    return true;
}

// `access` is passed by value, so the caller does not see a change from kCopyFirst to kReplace.
// The sequence starts at 0 and therefore follows only the file being replaced.
bool save_history_file(const HistoryStore& store, const std::string& path, HistoryFileAccess access,
                       std::string& error) {
    std::vector<uint8_t> bytes;
    bytes.reserve(1 << 20);
    encode_history_file(store, bytes);
    uint64_t sequence = 0;
    return write_history_file(bytes, path, access, sequence, error);
}

int32_t load_history_file(HistoryStore& store, const std::string& path, std::string& error,
                          HistoryFileAccess& access) {
    // Clearing comes before reading, so a file that is missing, unreadable or damaged in its
    // header leaves an empty store with a new epoch.
    store.clear();
    error.clear();
    access = HistoryFileAccess::kReplace;
    std::vector<uint8_t> file;
    int error_number = 0;
    FileIdentity seen;
    if (!read_file_all(path, file, error_number, &seen)) {
        if (error_number == ENOENT) return kHistoryNotLoaded;
        error = "cannot read " + path + ": " + system_error_text(error_number);
        access = HistoryFileAccess::kKeep;
        return kHistoryNotLoaded;
    }
    const size_t size = file.size();
    const uint8_t* f = file.data();
    if (size < kHeaderSize) return quarantine_history_file(error, path, "file shorter than the header", seen, access);
    if (std::memcmp(f, kFileMagic, 4) != 0) return quarantine_history_file(error, path, "bad magic", seen, access);
    if (!header_crc_ok(f)) return quarantine_history_file(error, path, "header CRC mismatch", seen, access);
    if (uint32_t v = load_le<uint32_t>(f + 4); v != kVersion)
        return quarantine_history_file(error, path, "unknown format version " + std::to_string(v), seen, access);
    if (load_le<uint32_t>(f + 28) != 0) return quarantine_history_file(error, path, "bad reserved field", seen, access);

    const uint32_t count = load_le<uint32_t>(f + 8);
    const RangeCrc range_crc(f, size);
    uint64_t loaded = 0, corrupt = 0;
    size_t pos = kHeaderSize;
    while (size >= kHeaderSize + kBlockOverhead && pos + kBlockOverhead <= size) {
        const bool magic = std::memcmp(f + pos, kBlockMagic, 4) == 0;
        const size_t len = load_le<uint32_t>(f + pos + 4);
        // The order of these tests matters. The loop condition keeps the subtraction from
        // wrapping, and the length test keeps the CRC and payload reads inside the buffer: with
        // 200 bytes and pos 32, the largest accepted length is 156.
        if (magic && len <= size - pos - kBlockOverhead &&
            load_le<uint32_t>(f + pos + kBlockHead + len) == range_crc.range(pos, pos + kBlockHead + len) &&
            parse_history_block(f + pos + kBlockHead, len, store)) {
            ++loaded;
            pos += kBlockOverhead + len;
            continue;
        }
        // Counts failed positions, not lost blocks: a damaged stretch without another "ZTHB"
        // inside counts once. Stepping one byte on first keeps the search from stopping at the
        // same magic again.
        ++corrupt;
        ++pos;
        while (pos + 4 <= size && std::memcmp(f + pos, kBlockMagic, 4) != 0) ++pos;
    }
    // Both conditions are needed. A file cut exactly between two blocks shows no corrupt data, and
    // only the header's count reveals the loss.
    if (corrupt == 0 && loaded == count) return kHistoryLoaded;
    access = HistoryFileAccess::kCopyFirst;
    error = path + ": " + std::to_string(loaded) + " of " + std::to_string(count) + " blocks loaded";
    if (corrupt != 0) error += ", " + std::to_string(corrupt) + " corrupt";
    return kHistoryPartial;
}

}  // namespace zt
