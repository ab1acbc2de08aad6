/*
 * Turns successive system-information snapshots into a process list with processor and disk rates.
 * Each list call has snapshot fill buffer_, parse_process_buffer cut the bytes into entries_, and
 * then compares every entry with its sample in previous_. New samples gather in next_, which is
 * swapped into previous_ together with the time only at the end, so an early return keeps the old
 * baseline. The buffers are members reused from call to call, so calls on one object must not
 * overlap.
 */
#include "win/processes.h"

#include <algorithm>
#include <cstring>

#include "win/counter_query.h"
#include "win/os_backend.h"

namespace zt::win {

namespace {

constexpr uint32_t kInitialBuffer = 0x40000;    // 256 KiB
constexpr uint32_t kMaxBuffer = 0x4000000;      // 64 MiB
constexpr uint32_t kGrowthSlack = 0x10000;      // 64 KiB
constexpr int kMaxSnapshotCalls = 5;
constexpr uint32_t kImagePathUnits = 32768;
constexpr uint64_t kMaxPid = 0x7FFFFFFF;
constexpr double kTicksPerSecond = 10'000'000.0;

}  // namespace

void parse_process_buffer(const uint8_t* buffer, size_t length, std::vector<RawProcessEntry>& out) {
    out.clear();
    if (buffer == nullptr) return;
    const auto start = reinterpret_cast<uintptr_t>(buffer);
    size_t offset = 0;
    for (;;) {
        // The checks below keep offset at or under length, so this subtraction cannot wrap. Too
        // few bytes for a fixed record ends the walk, which also covers a length of zero.
        if (length - offset < os::kSystemProcessInformationSize) return;
        os::SystemProcessInformation info;
        // Copying the record out lets its fields be read whatever the alignment of the buffer.
        std::memcpy(&info, buffer + offset, sizeof info);
        const size_t left = length - offset;
        const uint32_t next = info.next_entry_offset;
        const uint16_t name_bytes = info.image_name_length;
        // This bound also makes the narrowing of the pid to 32 bits in list lossless.
        if (info.unique_process_id > kMaxPid) return;
        if ((name_bytes & 1u) != 0 || name_bytes > info.image_name_maximum_length) return;
        if (next != 0 && (next < os::kSystemProcessInformationSize || next > left || next % 8 != 0)) return;
        if (name_bytes != 0) {
            // The name pointer is an absolute address inside this same buffer, so the bytes must
            // be parsed where the query wrote them; a moved or copied buffer would fail here.
            // Comparing by subtraction avoids overflow: with length 1000, a 20-byte name at offset
            // 990 has only 10 bytes left and stops the walk.
            uint64_t at = info.image_name_buffer;
            if (at < start || at - start > length || length - (at - start) < name_bytes) return;
        }
        RawProcessEntry& entry = out.emplace_back();
        entry.info = info;
        entry.image_name.resize(name_bytes / 2);
        if (name_bytes != 0)
            std::memcpy(entry.image_name.data(), buffer + (info.image_name_buffer - start), name_bytes);
        if (next == 0) return;
        offset += next;
        if (offset > length) return;
    }
}

std::vector<RawProcessEntry> parse_process_buffer(const uint8_t* buffer, size_t length) {
    std::vector<RawProcessEntry> out;
    parse_process_buffer(buffer, length, out);
    return out;
}

bool Processes::snapshot(os::NtQuerySystemInformationFn entry, uint32_t& returned) {
    if (buffer_.empty()) buffer_.resize(kInitialBuffer);
    for (int call = 0; call < kMaxSnapshotCalls; ++call) {
        returned = 0;
        auto size = static_cast<uint32_t>(buffer_.size());
        os::NtStatus status = (os_.*entry)(os::kSystemProcessInformation, buffer_.data(), size, &returned);
        // A status of zero or more is success, but a reported length above the buffer's size is
        // refused because the parser would read past the end.
        if (status >= 0) return returned <= size;
        if (status != os::kStatusInfoLengthMismatch || returned > kMaxBuffer) return false;
        // The slack leaves room for processes started before the next try. From 256 KiB, a need of
        // 300 KiB gives 512 KiB by doubling, while a need of 600 KiB gives 664 KiB. The larger
        // buffer is kept, so later list calls start from it.
        buffer_.resize(std::max<size_t>(buffer_.size() * 2, size_t{returned} + kGrowthSlack));
    }
    return false;
}

std::string Processes::image_path(uint32_t pid) {
    os::Handle process = os_.open_process(os::kProcessQueryLimitedInformation, false, pid);
    if (process == os::Handle::null) return {};
    if (path_buffer_.empty()) path_buffer_.resize(kImagePathUnits);
    // The size goes in as the buffer's capacity in UTF-16 units and comes back as the path's
    // length; the min below keeps the read inside the buffer.
    uint32_t size = kImagePathUnits;
    std::string path;
    if (os_.query_full_process_image_name(process, 0, path_buffer_.data(), &size))
        path = wide_to_utf8(path_buffer_.data(), std::min(size, kImagePathUnits));
    os_.close_handle(process);
    return path;
}

void Processes::list(std::vector<ProcessInfo>& out, int64_t now_ms) {
    out.clear();
    os::NtQuerySystemInformationFn entry = nt_query_system_information(os_);
    if (entry == nullptr) return;
    uint32_t returned = 0;
    if (!snapshot(entry, returned)) return;
    parse_process_buffer(buffer_.data(), returned, entries_);

    next_.clear();
    next_.reserve(entries_.size());
    out.reserve(entries_.size());
    // Both times must come from the same millisecond clock. On the first call previous_time_ is
    // still 0, but previous_ is empty then, so this interval is not used.
    const double seconds = static_cast<double>(now_ms - previous_time_) / 1000.0;
    for (const RawProcessEntry& raw : entries_) {
        const os::SystemProcessInformation& in = raw.info;
        auto pid = static_cast<uint32_t>(in.unique_process_id);
        if (pid == 0) continue;  // the idle process
        ProcessInfo& p = out.emplace_back();
        p.pid = pid;
        p.ppid = static_cast<uint32_t>(in.inherited_from_unique_process_id);
        p.name = wide_to_utf8(raw.image_name);
        if (p.name.empty()) p.name = pid == 4 ? "System" : "PID " + std::to_string(pid);
        p.working_set = in.working_set_size;
        p.private_bytes = in.private_page_count;
        p.threads = in.number_of_threads;
        p.flags = pid <= 4 ? kProcessSystem : 0;

        PrevProcessSample current;
        current.create_time = static_cast<uint64_t>(in.create_time);
        current.cpu_time = static_cast<uint64_t>(in.kernel_time) + static_cast<uint64_t>(in.user_time);
        current.read_bytes = static_cast<uint64_t>(in.read_transfer_count);
        current.write_bytes = static_cast<uint64_t>(in.write_transfer_count);
        auto before = previous_.find(pid);
        if (before != previous_.end() && before->second.create_time == current.create_time) {
            const PrevProcessSample& b = before->second;
            // Processor time counts 100 ns ticks, so a rate of 5,000,000 ticks per second becomes
            // 0.5, half of one processor. A process busy on several processors can exceed 1.
            p.cpu = per_second_rate(b.cpu_time, current.cpu_time, seconds) / kTicksPerSecond;
            p.disk_read = per_second_rate(b.read_bytes, current.read_bytes, seconds);
            p.disk_write = per_second_rate(b.write_bytes, current.write_bytes, seconds);
            // The same process may have started another program.
            current.path = b.image_name == raw.image_name ? b.path : image_path(pid);
        } else {
            // An empty result is stored like any other path, so a process that cannot be opened is
            // not tried again until its creation time or image name changes.
            current.path = image_path(pid);
        }
        current.image_name = raw.image_name;
        p.path = current.path;
        // This must come after p.path is copied, since the sample is moved away here. If a pid
        // appeared twice, the first sample would stay as the baseline.
        next_.try_emplace(pid, std::move(current));
    }
    // Processes missing from this snapshot drop out here. The swap keeps both tables' storage for
    // reuse, and the time must change with the samples or the next rates would use the wrong
    // interval.
    std::swap(previous_, next_);
    previous_time_ = now_ms;
}

}  // namespace zt::win
