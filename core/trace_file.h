// Trace files (".zttrace"): a monitor's raw frames, tick by tick, with the
// catalogue they were sampled under, so a recording can be replayed later.
//
// Layout (integers little-endian):
//
//   header   8 bytes   "ZTTR1", u8 version 1, two flag bytes 0
//   record   ...       back to back from offset 8 to the end of the file
//
//   record:  u8 type ('C' catalogue, 'F' frame)
//            varint payload length (shortest form, at most kTraceMaxPayload)
//            payload
//            u32 CRC-32 of type, length bytes and payload
//
//   'C' payload: u32 generation, varint n, n x { str key, str label,
//                u8 unit, u8 kind, u8 group, varint recorded, f64 min,
//                f64 max, str parent }
//   'F' payload: varint zigzag(t - previous t), varint n,
//                ceil(n / 8) bytes change map (bit i mod 8 of byte i / 8),
//                per set bit: u8 tag (bits 0-2 status, bit 3 value changed)
//                and, if the value changed, u8 encoding (low nibble t, high
//                nibble l: zero bytes stripped at the low and high end) and
//                the 8 - t - l middle bytes of x = bits(new) ^ bits(previous)
//
//   varint: unsigned LEB128, at most 10 bytes; str: varint length + bytes.
//
// Both sides keep a previous value and status per entry, (0.0, missing)
// after every catalogue record and for entries not seen yet; the previous
// time starts at 0 with the file and survives catalogue records, so the
// first frame carries its absolute time.
//
// Writer: closed --open--> open --close / failure / new open--> closed.
// Reader: open --next...--> clean end, or failed at the first bad record
// (both final; what was returned before stays valid).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/byte_io.h"
#include "core/catalogue.h"
#include "core/sample_frame.h"

namespace zt {

inline constexpr char kTraceMagic[5] = {'Z', 'T', 'T', 'R', '1'};
inline constexpr uint8_t kTraceVersion = 1;
inline constexpr size_t kTraceHeaderSize = 8;
inline constexpr uint8_t kTraceCatalogueType = 'C';
inline constexpr uint8_t kTraceFrameType = 'F';
// Largest payload the reader accepts; the writer never writes a larger one.
inline constexpr uint64_t kTraceMaxPayload = 0x4000000;  // 64 MiB

// The reader's cursor; a varint longer than 10 bytes also clears `ok`, and
// a failed string read yields an empty string.
using TraceCursor = ByteCursor;

uint64_t read_varint(TraceCursor& cursor) noexcept;
std::string read_string(TraceCursor& cursor);

// Appends the shortest varint of `value`; answers the number of bytes.
size_t append_varint(std::vector<uint8_t>& out, uint64_t value);

inline uint64_t zigzag_encode(int64_t d) noexcept {
    return (static_cast<uint64_t>(d) << 1) ^ static_cast<uint64_t>(d >> 63);
}
inline int64_t zigzag_decode(uint64_t v) noexcept {
    return static_cast<int64_t>((v >> 1) ^ (0 - (v & 1)));
}

// Records frames into a trace file. Used under the owning monitor's data
// lock only; no lock of its own.
//
// A failed write (or an oversized record) stops the recording for good: the
// file is closed where it stands, so it holds whole records followed by at
// most one partial one, and every whole record replays its recorded values
// (the delta state advances only for records written whole). The reason is
// logged at ERROR and kept in failure() for the host.
class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter() { close(); }
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Starts a new file at `path` (truncating one that exists) and writes
    // the header. On failure answers false with the reason in `error`; the
    // writer is then closed.
    [[nodiscard]] bool open(const std::string& path, std::string& error);

    // Writes a catalogue record unless one of the same generation was the
    // last written since open. Resets the per-entry delta state.
    void write_catalogue(const Catalogue& catalogue);

    // Writes one frame record, delta-coded against the last frame written.
    // A status missing from `frame.status` counts as missing (2).
    void write_frame(const SampleFrame& frame);

    // Closes the file; safe when none is open. A failing close is a failure
    // like a failing write.
    void close();

    // True while a file is open and no write has failed.
    bool recording() const noexcept { return file_ != nullptr; }

    // The reason the recording stopped early ("cannot write PATH: ..."), or
    // empty while every write succeeded.
    const std::string& failure() const noexcept { return failure_; }

private:
    // Frames and writes one record; false (and the recording stopped) when
    // it was not written whole.
    bool write_record(uint8_t type);
    void stop(std::string reason);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string failure_;
    bool catalogue_written_ = false;
    uint32_t generation_ = 0;
    int64_t prev_t_ms_ = 0;
    std::vector<double> prev_values_;
    std::vector<uint8_t> prev_status_;
    std::vector<uint8_t> payload_;  // reused for every record
};

enum class TraceRecordType : uint32_t {
    Catalogue = 0,
    Frame = 1,
};

// One decoded record. For a frame, `values` and `status` hold the full state
// of every entry after it.
struct TraceRecord {
    TraceRecordType type = TraceRecordType::Catalogue;
    Catalogue catalogue;  // catalogue records: generation as recorded
    int64_t t_ms = 0;
    std::vector<double> values;
    std::vector<uint8_t> status;
};

// Reads a trace file record by record, checking each. Holds the whole file
// in memory. Every count and length in a record is checked against the
// bytes present before anything is allocated for it.
class TraceReader {
public:
    // Reads the whole file and checks the header. On failure answers false
    // with the reason in `error`.
    [[nodiscard]] bool open(const std::string& path, std::string& error);

    // The next record: true with it decoded into `record`; false at the
    // clean end of the file or at a bad record (then failed() is set and
    // error() says "PATH: what at byte N"). Both are final.
    bool next(TraceRecord& record);

    bool failed() const noexcept { return failed_; }
    const std::string& error() const noexcept { return error_; }

private:
    bool fail(const char* message);
    bool read_catalogue(TraceCursor& cursor, TraceRecord& record);
    bool read_frame(TraceCursor& cursor, TraceRecord& record);

    std::string path_;
    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
    bool failed_ = false;
    int64_t prev_t_ms_ = 0;
    std::vector<double> prev_values_;
    std::vector<uint8_t> prev_status_;
    std::string error_;
};

}  // namespace zt
