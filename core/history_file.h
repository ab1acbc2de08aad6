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
// Loading checks the header (length, magic, CRC, version, reserved field,
// in that order), then reads the blocks; a damaged block is skipped and
// counted, the scan resuming at the next "ZTHB". What each result leaves:
//   0 loaded       every block, as many as the header counts; saves
//                  replace the file
//   1 not loaded   no file: no text, and saves create it; a file that
//                  cannot be read: "cannot read PATH: reason", the file is
//                  kept and every save refuses
//   2 moved aside  a damaged header: the file is renamed to PATH.bad
//                  ("PATH: reason; renamed to .bad") and saves create a new
//                  one, or, when it cannot be renamed ("PATH: reason; not
//                  moved aside (why)"), it is kept and every save refuses
//   3 partial      "PATH: L of C blocks loaded[, X corrupt]": the valid
//                  blocks are in the store; the first save copies the file
//                  to PATH.bad before it replaces it (logged once), and
//                  refuses while that copy fails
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
// kept; a partly loaded one is copied aside first: nothing a user had is
// lost by a later save without a trace.
enum class HistoryFileAccess : uint8_t {
    kReplace,    // saves replace the file
    kCopyFirst,  // the first save copies the file to PATH.bad, then replaces it
    kKeep,       // saves refuse
};

// Clears the store, then loads the file at `path` into it. Answers a
// HistoryLoadResult with its text in `error` (empty for 0 and a missing
// file) and, in `access`, whether saves may replace the file.
int32_t load_history_file(HistoryStore& store, const std::string& path, std::string& error,
                          HistoryFileAccess& access);

// A save in two steps, so that the store's lock is held only while it is
// encoded. encode_history_file writes the whole store into `bytes`
// (reusing its capacity) with the save sequence left open.
// write_history_file then writes them through write_file_atomic with the
// save sequence above both the replaced file's and `sequence` (the last
// one this writer wrote, 0 for none), which it updates. It refuses (false)
// when `access` is kKeep, or when a file exists at the path that cannot be
// read now; with kCopyFirst it first copies the file at the path to
// PATH.bad and logs that once (refusing when the copy fails), then sets
// `access` to kReplace. On failure `error` says why and the file at the
// path is unchanged.
void encode_history_file(const HistoryStore& store, std::vector<uint8_t>& bytes);
bool write_history_file(std::vector<uint8_t>& bytes, const std::string& path, HistoryFileAccess& access,
                        uint64_t& sequence, std::string& error);

// Both steps at once, for a store no other thread touches.
bool save_history_file(const HistoryStore& store, const std::string& path, HistoryFileAccess access,
                       std::string& error);

// The pieces, exposed for tests and the benchmark.
void append_history_block(std::vector<uint8_t>& buffer, const std::string& key, int32_t tier,
                          const TierSnapshot& snapshot, int64_t last_t_ms);
bool parse_history_block(const uint8_t* payload, size_t length, HistoryStore& store);

}  // namespace zt
