// The process list of the system source: one snapshot of every process per
// call through the system-information query, with processor use and disk
// read and write rates against each process's own entry in the previous
// call, and the image path looked up once per process lifetime.
//
// A process is the same one across calls while its pid and creation time
// match; a pid reused by a new process starts afresh (rates 0, path looked
// up again). A process whose image name changed under the same pid and
// creation time ran another program: its path is looked up again, its
// rates go on. A failed snapshot gives an empty list and leaves the state
// of the last successful call in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/backend.h"
#include "win/os.h"

namespace zt::win {

// What the last successful call saw of one process.
struct PrevProcessSample {
    uint64_t create_time = 0;  // 100 ns
    uint64_t cpu_time = 0;     // kernel + user, 100 ns
    uint64_t read_bytes = 0;
    uint64_t write_bytes = 0;
    std::string path;         // UTF-8; empty when it could not be found
    std::u16string image_name;  // to notice a new program under the same process
};

// One record of a process-information answer.
struct RawProcessEntry {
    os::SystemProcessInformation info;  // the fixed part, copied out
    std::u16string image_name;
};

// The records of an answer of `length` bytes, in buffer order. Stops at the
// first malformed record (a pid above 0x7FFFFFFF, a name length that is odd
// or above its maximum, a next offset below a record, past the bytes or not
// a multiple of 8, a name outside the bytes), keeping what came before.
// This form fills `out`, reusing its capacity.
void parse_process_buffer(const uint8_t* buffer, size_t length, std::vector<RawProcessEntry>& out);
std::vector<RawProcessEntry> parse_process_buffer(const uint8_t* buffer, size_t length);

class Processes final : public ProcessSource {
public:
    explicit Processes(os::Os& os) : os_(os) {}

    void list(std::vector<ProcessInfo>& out, int64_t now_ms) override;

    // The snapshot buffer's size: 0 before the first call, then the largest
    // size any snapshot needed.
    size_t buffer_size() const noexcept { return buffer_.size(); }

private:
    // Takes one snapshot into buffer_; the answer's length, or false.
    bool snapshot(os::NtQuerySystemInformationFn entry, uint32_t& returned);
    // The UTF-8 full image path of `pid`, or empty.
    std::string image_path(uint32_t pid);

    os::Os& os_;
    std::vector<uint8_t> buffer_;
    std::unordered_map<uint32_t, PrevProcessSample> previous_;
    int64_t previous_time_ = 0;
    // Reused by every call.
    std::unordered_map<uint32_t, PrevProcessSample> next_;
    std::vector<RawProcessEntry> entries_;
    std::vector<char16_t> path_buffer_;
};

}  // namespace zt::win
