/*
 * Encodes sampled frames into a compact record stream and decodes that stream again, with writer
 * and reader keeping the same delta state in step. On the writing side a catalogue or frame is
 * laid out in the shared payload buffer, and write_record then frames it with a type, a length and
 * a CRC. On the reading side the file is loaded whole, and next() checks a record's framing and
 * CRC before handing its payload to a decoder. A catalogue record resets the per-entry state on
 * both sides, so frames decode correctly only in the order they were written.
 */
#include "core/trace_file.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "core/byte_io.h"
#include "core/file_util.h"
#include "core/platform/platform.h"
#include "core/log.h"

namespace zt {

namespace {

constexpr uint8_t kStatusMask = 7;
// The bit just above kStatusMask, so a status and this flag share one tag byte: status 2 with a
// changed value gives 10.
constexpr uint8_t kTagValueChanged = 8;
constexpr size_t kReadChunk = 65536;

// stdio can fail without setting errno. Callers clear errno beforehand where a stale value could
// mislead, and EIO stands in for 0 here so that the message does not describe success.
std::string errno_text(int err) { return system_error_text(err != 0 ? err : EIO); }

// Writes the shortest varint of `value` to `out` (room for 10 bytes).
size_t put_varint(uint8_t* out, uint64_t value) noexcept {
    size_t n = 0;
    // Low 7-bit groups go first, with bit 7 meaning that more follow. 300 is written as 0xAC,
    // 0x02: 300 & 0x7F is 0x2C plus the flag, then 300 >> 7 is 2.
    for (; value >= 0x80; value >>= 7) out[n++] = static_cast<uint8_t>(value | 0x80);
    out[n++] = static_cast<uint8_t>(value);
    return n;
}

// Counts the bytes put_varint would write: 127 takes one, 128 takes two. The two must agree,
// because the reader locates a payload with this count.
size_t varint_size(uint64_t value) noexcept {
    size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

void put_string(std::vector<uint8_t>& out, const std::string& s) {
    append_varint(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

// Failure is sticky: once ok is cleared, later calls return 0 without moving. A caller can
// therefore chain several reads and test ok once, but must not trust a 0 before that test.
uint64_t read_varint(TraceCursor& c) noexcept {
    if (!c.ok) return 0;
    uint64_t value = 0;
    // Nine groups of 7 bits cover 63 bits, so the tenth byte supplies the last one. The largest
    // shift is 63, which stays below the width of the type.
    for (int i = 0; i < 10; ++i) {
        if (c.pos >= c.size) break;
        uint8_t b = c.data[c.pos++];
        value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) return value;
    }
    c.ok = false;
    return 0;
}

std::string read_string(TraceCursor& c) {
    uint64_t length = read_varint(c);
    // The comparison is made on the full 64-bit length before it is narrowed to size_t, so a huge
    // length is rejected instead of being cut down to a plausible one.
    if (length > c.remaining()) c.ok = false;
    if (!c.ok) return {};
    std::string s(reinterpret_cast<const char*>(c.data + c.pos), static_cast<size_t>(length));
    c.pos += static_cast<size_t>(length);
    return s;
}

size_t append_varint(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t bytes[10];
    size_t n = put_varint(bytes, value);
    out.insert(out.end(), bytes, bytes + n);
    return n;
}

// ---- writer -----------------------------------------------------------------

bool TraceWriter::open(const std::string& path, std::string& error) {
    // Must run before path_ changes, since a failing close names the old path in its message.
    close();
    path_ = path;
    failure_.clear();
    // Non-blocking only while opening: a FIFO that nobody reads fails at
    // once instead of stalling the caller, who holds the monitor's trace lock.
    file_ = platform::create_file(path);
    if (file_ == nullptr) {
        error = "cannot create " + path + ": " + errno_text(errno);
        return false;
    }
    // Each file has to decode on its own, so nothing carries over from an earlier recording. The
    // flag is needed beside generation_ because 0 could itself be a catalogue's generation.
    catalogue_written_ = false;
    generation_ = 0;
    prev_t_ms_ = 0;
    prev_values_.clear();
    prev_status_.clear();

    const uint8_t header[kTraceHeaderSize] = {'Z', 'T', 'T', 'R', '1', kTraceVersion, 0, 0};
    errno = 0;
    // Flushing here lets an unwritable target be reported by open() instead of by the first
    // record. The error text is built before fclose, which may change errno.
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header || std::fflush(file_) != 0) {
        error = "cannot write " + path + ": " + errno_text(errno);
        std::fclose(file_);  // what was written stays on disk
        file_ = nullptr;
        return false;
    }
    return true;
}

void TraceWriter::close() {
    if (file_ == nullptr) return;
    errno = 0;
    int rc = std::fclose(file_);
    // After fclose the handle is unusable even when the call failed, so it is dropped before the
    // result is examined.
    file_ = nullptr;
    // An earlier failure keeps its place as the reported reason.
    if (rc != 0 && failure_.empty()) {
        failure_ = "cannot close " + path_ + ": " + errno_text(errno);
        log_printf(kLogError, "trace: %s", failure_.c_str());
    }
}

// Needs an open file. The caller has already built the reason from errno, so the fclose below
// cannot disturb it, and clearing file_ turns later write calls into no-ops.
void TraceWriter::stop(std::string reason) {
    failure_ = std::move(reason);
    log_printf(kLogError, "trace: %s", failure_.c_str());
    std::fclose(file_);  // the file ends after the last whole record, or inside this one
    file_ = nullptr;
}

bool TraceWriter::write_record(uint8_t type) {
    if (file_ == nullptr) return false;
    // Tested before the first byte goes out, so an oversized record leaves the file ending on a
    // whole one.
    if (payload_.size() > kTraceMaxPayload) {
        stop("cannot write " + path_ + ": record too large");
        return false;
    }
    // One type byte plus a varint of up to 10 bytes.
    uint8_t head[11];
    head[0] = type;
    const size_t head_size = 1 + put_varint(head + 1, payload_.size());
    // The CRC of the head seeds the CRC of the payload, which gives one checksum over both in file
    // order. The reader computes it in a single pass over the same contiguous bytes.
    uint32_t crc = crc32_of(payload_.data(), payload_.size(), crc32_of(head, head_size));
    const uint8_t tail[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 24)};
    errno = 0;
    // The chain stops at the first short write, so nothing is appended after a gap. The flush is
    // part of the test because buffered bytes may fail only when they leave stdio.
    bool ok = std::fwrite(head, 1, head_size, file_) == head_size &&
              std::fwrite(payload_.data(), 1, payload_.size(), file_) == payload_.size() &&
              std::fwrite(tail, 1, 4, file_) == 4 && std::fflush(file_) == 0;
    if (!ok) stop("cannot write " + path_ + ": " + errno_text(errno));
    return ok;
}

void TraceWriter::write_catalogue(const Catalogue& catalogue) {
    if (file_ == nullptr) return;
    if (catalogue_written_ && generation_ == catalogue.generation()) return;
    payload_.clear();
    // The order and width of the fields below must match read_catalogue, as the payload carries no
    // field names or tags.
    put_le<uint32_t>(payload_, catalogue.generation());
    append_varint(payload_, catalogue.size());
    for (const MetricDescriptor& d : catalogue.descriptors()) {
        put_string(payload_, d.key);
        put_string(payload_, d.label);
        payload_.push_back(static_cast<uint8_t>(d.unit));
        payload_.push_back(static_cast<uint8_t>(d.kind));
        payload_.push_back(static_cast<uint8_t>(d.group));
        append_varint(payload_, d.recorded);
        put_f64(payload_, d.min);
        put_f64(payload_, d.max);
        put_string(payload_, d.parent);
    }
    if (!write_record(kTraceCatalogueType)) return;
    // State moves on only after the record is out. The reader makes the same reset when it decodes
    // this record, so the next frame is coded against the same starting values on both sides.
    catalogue_written_ = true;
    generation_ = catalogue.generation();
    prev_values_.assign(catalogue.size(), 0.0);
    prev_status_.assign(catalogue.size(), kSampleMissing);
}

void TraceWriter::write_frame(const SampleFrame& frame) {
    if (file_ == nullptr) return;
    const size_t n = frame.values.size();
    const size_t known = prev_values_.size();
    auto status_of = [&](size_t i) -> uint8_t {
        // Masking to three bits keeps a status from spilling into the value-changed flag of the
        // tag.
        return i < frame.status.size() ? static_cast<uint8_t>(frame.status[i] & kStatusMask) : uint8_t{kSampleMissing};
    };

    // The delta state is read here and advanced only once the record is out.
    payload_.clear();
    // Wrapping difference: any two times round-trip, none overflows.
    append_varint(payload_, zigzag_encode(static_cast<int64_t>(static_cast<uint64_t>(frame.t_ms) -
                                                                static_cast<uint64_t>(prev_t_ms_))));
    append_varint(payload_, n);
    // The map is addressed by index, not by pointer, because the push_backs below may move the
    // buffer. For n = 10 it takes 2 zeroed bytes, where a clear bit means unchanged.
    const size_t map_at = payload_.size();
    payload_.resize(map_at + (n + 7) / 8, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t s = status_of(i);
        uint64_t prev_bits = i < known ? std::bit_cast<uint64_t>(prev_values_[i]) : 0;
        uint8_t prev_s = i < known ? prev_status_[i] : uint8_t{kSampleMissing};
        // Bit patterns are compared, not numbers: a NaN with the same bits counts as unchanged,
        // while 0.0 and -0.0 differ.
        uint64_t x = std::bit_cast<uint64_t>(frame.values[i]) ^ prev_bits;
        if (x == 0 && s == prev_s) continue;
        payload_[map_at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        if (x == 0) {
            payload_.push_back(s);
            continue;
        }
        payload_.push_back(s | kTagValueChanged);
        // x is not zero here, so at least one byte remains. Going from 1.0 to 2.0 gives x =
        // 0x7FF0000000000000: t = 52 / 8 = 6 and l = 0, so the encoding byte is 0x06, followed by
        // 0xF0 and 0x7F.
        unsigned t = static_cast<unsigned>(std::countr_zero(x)) / 8;
        unsigned l = static_cast<unsigned>(std::countl_zero(x)) / 8;
        payload_.push_back(static_cast<uint8_t>(t | (l << 4)));
        for (unsigned k = t; k < 8 - l; ++k) payload_.push_back(static_cast<uint8_t>(x >> (8 * k)));
    }
    if (!write_record(kTraceFrameType)) return;

    prev_t_ms_ = frame.t_ms;
    prev_values_.assign(frame.values.begin(), frame.values.end());
    prev_status_.resize(n);
    for (size_t i = 0; i < n; ++i) prev_status_[i] = status_of(i);
}

// ---- reader -----------------------------------------------------------------

bool TraceReader::open(const std::string& path, std::string& error) {
    path_ = path;
    data_.clear();
    // Cleared again only after every header check has passed, so a failed open leaves next()
    // returning false.
    failed_ = true;  // until the header has been checked: next() yields nothing
    std::FILE* f = open_file_utf8(path, "rb");
    if (f == nullptr) {
        error = "cannot open " + path + ": " + errno_text(errno);
        return false;
    }
    for (;;) {
        size_t old = data_.size();
        data_.resize(old + kReadChunk);
        size_t got = std::fread(data_.data() + old, 1, kReadChunk, f);
        data_.resize(old + got);
        // A short read means either the end or an error, and ferror tells them apart after the
        // loop. A file of exactly 65536 bytes takes a second pass that reads nothing.
        if (got < kReadChunk) break;
    }
    bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) {
        error = "cannot read " + path;
        return false;
    }
    // The size test comes first, so the header bytes indexed here and below exist.
    if (data_.size() < kTraceHeaderSize || std::memcmp(data_.data(), kTraceMagic, sizeof kTraceMagic) != 0) {
        error = path + ": not a .zttrace file";
        return false;
    }
    if (data_[5] != kTraceVersion) {
        error = path + ": unsupported .zttrace version " + std::to_string(data_[5]);
        return false;
    }
    if (data_[6] != 0 || data_[7] != 0) {
        error = path + ": unsupported .zttrace flags";
        return false;
    }
    pos_ = kTraceHeaderSize;
    failed_ = false;
    prev_t_ms_ = 0;
    prev_values_.clear();
    prev_status_.clear();
    error_.clear();
    return true;
}

// Returns false so that callers can return its result directly. pos_ moves only after a record has
// been decoded, so the reported offset is the start of the bad record.
bool TraceReader::fail(const char* message) {
    failed_ = true;
    error_ = path_ + ": " + message + " at byte " + std::to_string(pos_);
    return false;
}

bool TraceReader::next(TraceRecord& record) {
    if (failed_ || pos_ >= data_.size()) return false;
    const size_t start = static_cast<size_t>(pos_);
    const uint8_t type = data_[start];

    TraceCursor head{data_.data(), data_.size(), start + 1};
    uint64_t length = read_varint(head);
    if (!head.ok) return fail("truncated record header");
    if (type != kTraceCatalogueType && type != kTraceFrameType) return fail("unknown record type");
    // Bounds the length before it is narrowed to size_t, and keeps body + 4 from overflowing
    // below.
    if (length > kTraceMaxPayload) return fail("record too large");
    // The head is measured by the shortest form of the length, the only one
    // the writer produces.
    const size_t head_size = 1 + varint_size(length);
    const size_t body = static_cast<size_t>(length);
    // The varint just read took at least as many bytes as its shortest form, so these subtractions
    // cannot wrap.
    if (data_.size() - start - head_size < body + 4) return fail("truncated record");
    const uint8_t* payload = data_.data() + start + head_size;
    TraceCursor stored{payload + body, 4, 0};
    if (stored.le<uint32_t>() != crc32_of(data_.data() + start, head_size + body))
        return fail("record CRC mismatch");

    // This cursor ends with the payload, so a decoder that runs past its data fails instead of
    // reading into the CRC or the next record.
    TraceCursor cursor{payload, body, 0};
    bool ok = type == kTraceCatalogueType ? read_catalogue(cursor, record) : read_frame(cursor, record);
    if (!ok) return false;
    pos_ = start + head_size + body + 4;
    return true;
}

bool TraceReader::read_catalogue(TraceCursor& c, TraceRecord& record) {
    uint32_t generation = c.le<uint32_t>();
    uint64_t n = read_varint(c);
    // An entry takes more than one byte, so a count above the payload size cannot be genuine. The
    // bound also makes the later casts of n lossless.
    if (!c.ok || n > c.size) return fail("bad catalogue");

    // Every entry is checked against the bytes left before it is built, so
    // a large n cannot allocate ahead of the data.
    Catalogue catalogue;
    for (uint64_t i = 0; i < n; ++i) {
        MetricDescriptor d;
        d.key = read_string(c);
        d.label = read_string(c);
        d.unit = static_cast<MetricUnit>(c.le<uint8_t>());
        d.kind = static_cast<MetricKind>(c.le<uint8_t>());
        d.group = static_cast<MetricGroup>(c.le<uint8_t>());
        d.recorded = static_cast<uint32_t>(read_varint(c));
        d.min = c.f64();
        d.max = c.f64();
        d.parent = read_string(c);
        // One test covers the whole entry. An empty or repeated key is refused too, since entries
        // are looked up by key.
        if (!c.ok || d.key.empty() || catalogue.find(d.key) != kNoMetric) return fail("bad catalogue entry");
        catalogue.add(std::move(d));
    }
    if (c.pos != c.size) return fail("bad catalogue length");

    catalogue.set_generation(generation);
    // The caller's record is touched only after the whole payload has passed, so a bad record
    // leaves it as it was.
    record.type = TraceRecordType::Catalogue;
    record.catalogue = std::move(catalogue);
    prev_values_.assign(static_cast<size_t>(n), 0.0);
    prev_status_.assign(static_cast<size_t>(n), kSampleMissing);
    return true;
}

bool TraceReader::read_frame(TraceCursor& c, TraceRecord& record) {
    uint64_t delta = read_varint(c);
    // Unsigned addition wraps just as the writer's subtraction did, so extreme times are restored
    // exactly without signed overflow.
    int64_t t = static_cast<int64_t>(static_cast<uint64_t>(prev_t_ms_) + static_cast<uint64_t>(zigzag_decode(delta)));
    uint64_t n = read_varint(c);
    // One map byte describes 8 entries, so n cannot exceed 8 times the payload size. This limits
    // the resize below and keeps n + 7 from overflowing.
    if (!c.ok || n > 8 * static_cast<uint64_t>(c.size)) return fail("bad frame");
    const size_t map_bytes = static_cast<size_t>((n + 7) / 8);
    if (c.remaining() < map_bytes) return fail("bad frame bitmap");
    const uint8_t* map = c.data + c.pos;
    c.pos += map_bytes;

    // Entries already known keep their state, new ones start at 0.0 and missing, and a smaller n
    // drops the tail. A failure further down leaves this state half updated, which is harmless
    // because the reader then stays failed.
    prev_values_.resize(static_cast<size_t>(n), 0.0);
    prev_status_.resize(static_cast<size_t>(n), kSampleMissing);
    for (size_t byte = 0; byte < map_bytes; ++byte) {
        // Takes set bits from the lowest up, clearing one per step: 0b00101000 yields 3, then 5.
        // The order matters because the entry bytes follow the map in ascending order.
        for (unsigned bits = map[byte]; bits != 0; bits &= bits - 1) {
            size_t i = byte * 8 + static_cast<size_t>(std::countr_zero(bits));
            if (i >= n) break;  // spare bits of the last byte
            if (c.remaining() < 1) return fail("truncated frame");
            uint8_t tag = c.le<uint8_t>();
            prev_status_[i] = tag & kStatusMask;
            if ((tag & kTagValueChanged) == 0) continue;
            if (c.remaining() < 1) return fail("truncated frame");
            uint8_t e = c.le<uint8_t>();
            unsigned low = e & 15, high = e >> 4;
            // A sum of at most 7 leaves a width of 1 to 8 bytes and keeps the subtraction below
            // from wrapping.
            if (low + high > 7) return fail("bad value encoding");
            size_t width = 8 - low - high;
            if (c.remaining() < width) return fail("truncated frame");
            uint64_t m = c.le_bytes(width);
            // Undoes the writer's XOR. With encoding byte 0x06 and bytes F0 7F, m is 0x7FF0,
            // shifted left by 48 bits; applied to 1.0 it gives 2.0.
            prev_values_[i] = std::bit_cast<double>(std::bit_cast<uint64_t>(prev_values_[i]) ^ (m << (8 * low)));
        }
    }
    if (c.pos != c.size) return fail("bad frame length");

    prev_t_ms_ = t;
    record.type = TraceRecordType::Frame;
    record.t_ms = t;
    record.values.assign(prev_values_.begin(), prev_values_.end());
    record.status.assign(prev_status_.begin(), prev_status_.end());
    return true;
}

}  // namespace zt
