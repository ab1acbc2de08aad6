// The history file: a monitor's HistoryStore on disk, so that its minute and
// hour histories survive a restart.
//
// Layout (all integers little-endian, floats IEEE 754 little-endian;
// CRC-32 is zlib's):
//
//   header, 32 bytes at offset 0
//     0  4  magic "ZTH1"
//     4  4  u32 format version, 1
//     8  4  u32 block count written
//    12  4  u32 0, not checked
//    16  8  u64 save sequence: the replaced file's plus 1, else 1
//    24  4  u32 CRC-32 of bytes 0..23
//    28  4  u32 reserved, 0
//   then blocks back to back, one per key and tier (tier 1, then 2):
//     b+0    4  magic "ZTHB"
//     b+4    4  u32 payload length L = 68 + K + 24 N
//     b+8    L  payload
//     b+8+L  4  u32 CRC-32 of bytes b .. b+8+L-1
//   payload:
//     0     2  u16 key length K (1..65535)     2+K   1  u8 tier, 1 or 2
//     2     K  key bytes, no terminator        3+K   1  u8 0, not checked
//     4+K   4  u32 tier capacity when written  8+K   4  u32 N points
//     12+K  8  i64 last time of the key        20+K  8  i64 open bucket start
//     28+K  8  f64 open min   36+K 8 f64 open max   44+K 8 f64 open sum
//     52+K  8  i64 open count (0: none)        60+K  8  f64 open last
//     68+K 24N points in time order: i64 start, f32 min, max, mean, last
//
// Loading: a damaged header (short, magic, CRC, version, reserved field, in
// that order) moves the file aside to PATH.bad; a damaged block is skipped
// and counted, the scan resuming at the next "ZTHB".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/history_store.h"

namespace zt {

// Results of load_history_file.
enum HistoryLoadResult : int32_t {
    kHistoryLoaded = 0,      // every block valid and as many as the header counts
    kHistoryNotLoaded = 1,   // no file (no text), or it could not be read ("cannot read ...")
    kHistoryMovedAside = 2,  // damaged header; the file was (or could not be) moved to PATH.bad
    kHistoryPartial = 3,     // "PATH: L of C blocks loaded[, X corrupt]"
};

// Whether saves may replace the file at the path. A file that exists but
// could not be read, or a damaged one that could not be moved aside, is
// kept: nothing a user had is lost by a later save.
enum class HistoryFileAccess : uint8_t { kReplace, kKeep };

// Clears the store, then loads the file at `path` into it. Answers a
// HistoryLoadResult with its text in `error` (empty for 0 and a missing
// file) and, in `access`, whether saves may replace the file.
int32_t load_history_file(HistoryStore& store, const std::string& path, std::string& error,
                          HistoryFileAccess& access);

// Writes the whole store through write_file_atomic. Refuses (false) when
// `access` is kKeep, or when a file exists at the path that cannot be read
// now. On failure `error` says why and the file at the path is unchanged.
bool save_history_file(const HistoryStore& store, const std::string& path, HistoryFileAccess access,
                       std::string& error);

// The pieces, exposed for tests and the benchmark.
void append_history_block(std::vector<uint8_t>& buffer, const std::string& key, int32_t tier,
                          const TierSnapshot& snapshot, int64_t last_t_ms);
bool parse_history_block(const uint8_t* payload, size_t length, HistoryStore& store);

}  // namespace zt
