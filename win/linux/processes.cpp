// The Linux layer's process calls: the SystemProcessInformation snapshot
// and the image-path calls.
//
// The snapshot walks the process folders of /proc and reads three files of
// each, opened through the folder's descriptor so that all three come from
// the same process even if its pid is reused meanwhile: stat (parsed after
// the last ')', since the name between the parentheses is whatever bytes
// the process chose), status and io. The transfer counts are io's
// read_bytes and write_bytes, what the process made storage fetch and take:
// rchar and wchar count every read and write, pipes, sockets and /dev/zero
// included, and would make a copy to /dev/null the busiest "disk" user. A
// process that vanishes mid-walk is left out; an io file that cannot be
// read counts as no transfer. cmdline
// and environ are never read. Each record is the fixed part followed by
// the name in UTF-16, padded to 8 bytes; no thread entries follow.
//
// A process handle holds the process folder open; the image path is the
// target of its exe link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;            // FILETIME units
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970 in 100 ns since 1601
constexpr size_t kFileBuffer = 4096;

uint64_t ticks_per_clock_tick() {
    static const uint64_t k = [] {
        long hz = ::sysconf(_SC_CLK_TCK);
        return kTicksPerSecond / static_cast<uint64_t>(hz > 0 ? hz : 100);
    }();
    return k;
}

// A read buffer that keeps its storage from file to file.
struct FileText {
    std::vector<char> bytes = std::vector<char>(kFileBuffer);
    size_t size = 0;
    std::string_view text() const { return {bytes.data(), size}; }
};

// Reads a small procfs file of the folder `dir`: one read when the file
// fits (procfs answers a whole file in one read), more while it fills the
// buffer. False when it cannot be opened or read.
bool read_at(int dir, const char* name, FileText& buf) {
    int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    buf.size = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf.bytes.data() + buf.size, buf.bytes.size() - buf.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        buf.size += static_cast<size_t>(n);
        if (n == 0 || buf.size < buf.bytes.size()) break;
        buf.bytes.resize(buf.bytes.size() * 2);
    }
    ::close(fd);
    return true;
}

// The next blank-separated unsigned field of `p`, moving past it; a field
// that is not an unsigned number (a negative nice) reads as 0.
uint64_t next_field(const char*& p, const char* end) {
    while (p < end && *p == ' ') ++p;
    uint64_t v = 0;
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) v = 0;
    while (p < end && *p != ' ' && *p != '\n') ++p;
    return v;
}

// The value of a "Key:  N kB" line of status, 0 when absent.
uint64_t status_kib(std::string_view text, std::string_view key) {
    size_t at = 0;
    for (;;) {
        at = text.find(key, at);
        if (at == std::string_view::npos) return 0;
        if (at == 0 || text[at - 1] == '\n') break;
        at += key.size();
    }
    uint64_t v = 0;
    parse_u64(text.substr(at + key.size()), v);
    return v;
}

// The value of a "key: N" line of io, 0 when absent.
uint64_t io_value(std::string_view text, std::string_view key) { return status_kib(text, key); }

struct ProcessRecord {
    SystemProcessInformation info;
    std::string_view comm;  // into the stat buffer
};

}  // namespace

struct LinuxOs::ProcessArea {
    LinuxRoots roots;
    std::once_flag boot_once;
    uint64_t boot_time = 0;  // 100 ns since 1601; 0 when unknown

    std::mutex handles_mutex;
    std::unordered_map<intptr_t, int> handles;  // handle -> process folder
    intptr_t next_handle = 0x10000;

    ~ProcessArea() {
        for (auto& [h, fd] : handles) ::close(fd);
    }

    uint64_t boot() {
        std::call_once(boot_once, [this] {
            std::string text;
            if (!read_text_file(roots.proc + "/stat", text)) return;
            size_t at = text.find("\nbtime ");
            uint64_t seconds = 0;
            if (at != std::string::npos && parse_u64(std::string_view(text).substr(at + 7), seconds))
                boot_time = kUnixEpochAsFileTime + seconds * kTicksPerSecond;
        });
        return boot_time;
    }

    // Reads one process folder; false when the process is gone.
    bool read_process(int proc, const char* name, uint64_t pid, ProcessRecord& r, FileText& stat,
                      FileText& status, FileText& io) {
        int dir = ::openat(proc, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
        if (dir < 0) return false;
        bool ok = read_at(dir, "stat", stat) && read_at(dir, "status", status);
        bool io_ok = ok && read_at(dir, "io", io);
        ::close(dir);
        if (!ok) return false;

        const char* begin = stat.bytes.data();
        const char* end = begin + stat.size;
        const char* open = static_cast<const char*>(std::memchr(begin, '(', stat.size));
        const char* close = static_cast<const char*>(::memrchr(begin, ')', stat.size));
        if (!open || !close || close < open) return false;
        r.comm = std::string_view(open + 1, static_cast<size_t>(close - open - 1));
        const char* p = close + 1;
        while (p < end && *p == ' ') ++p;
        if (p < end) ++p;  // state
        uint64_t f[22] = {};  // fields 4 (ppid) to 25
        for (uint64_t& v : f) v = next_field(p, end);
        const uint64_t k = ticks_per_clock_tick();
        SystemProcessInformation& info = r.info;
        info = SystemProcessInformation{};
        info.unique_process_id = pid;
        info.inherited_from_unique_process_id = f[0];
        info.user_time = static_cast<int64_t>(f[14 - 4] * k);
        info.kernel_time = static_cast<int64_t>(f[15 - 4] * k);
        info.number_of_threads = static_cast<uint32_t>(f[20 - 4]);
        info.create_time = static_cast<int64_t>(boot() + f[22 - 4] * k);

        std::string_view st = status.text();
        info.working_set_size = status_kib(st, "VmRSS:") * 1024;
        info.private_page_count = (status_kib(st, "RssAnon:") + status_kib(st, "VmSwap:")) * 1024;
        if (io_ok) {
            std::string_view text = io.text();
            info.read_transfer_count = static_cast<int64_t>(io_value(text, "read_bytes:"));
            info.write_transfer_count = static_cast<int64_t>(io_value(text, "write_bytes:"));
        }
        return true;
    }
};

std::shared_ptr<LinuxOs::ProcessArea> LinuxOs::make_process_area(const LinuxRoots& roots) {
    auto area = std::make_shared<ProcessArea>();
    area->roots = roots;
    return area;
}

NtStatus LinuxOs::query_process_information(void* buffer, uint32_t length, uint32_t* return_length) {
    if (return_length) *return_length = 0;
    int proc = ::open(roots_.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return kStatusUnsuccessful;
    thread_local FileText stat, status, io;
    alignas(8) char dents[16384];
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t needed = 0;
    bool fits = out != nullptr;
    size_t last = std::numeric_limits<size_t>::max();  // offset of the last record written
    ProcessRecord r;
    for (;;) {
        long n = ::syscall(SYS_getdents64, proc, dents, sizeof dents);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            auto* d = reinterpret_cast<const dirent64*>(dents + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            uint64_t pid = 0;
            auto [ptr, ec] = std::from_chars(name, name + std::strlen(name), pid);
            if (ec != std::errc() || *ptr != 0 || pid == 0 || pid > 0x7FFFFFFF) continue;
            if (!process_->read_process(proc, name, pid, r, stat, status, io)) continue;
            std::u16string comm = utf8_bytes_to_utf16(r.comm);
            // A name longer than a UNICODE_STRING can hold is cut.
            size_t units = std::min<size_t>(comm.size(), 0x7FFE);
            auto name_bytes = static_cast<uint32_t>(units * 2);
            uint32_t size = kSystemProcessInformationSize + ((name_bytes + 7) & ~7u);
            if (fits && needed + size <= length) {
                uint8_t* record = out + needed;
                r.info.image_name_length = static_cast<uint16_t>(name_bytes);
                r.info.image_name_maximum_length = static_cast<uint16_t>(name_bytes + 2);
                r.info.image_name_buffer = units ? reinterpret_cast<uint64_t>(record + kSystemProcessInformationSize) : 0;
                std::memcpy(record, &r.info, sizeof r.info);
                std::memcpy(record + kSystemProcessInformationSize, comm.data(), name_bytes);
                std::memset(record + kSystemProcessInformationSize + name_bytes, 0,
                            size - kSystemProcessInformationSize - name_bytes);
                if (last != std::numeric_limits<size_t>::max()) {
                    auto offset = static_cast<uint32_t>(needed - last);
                    std::memcpy(out + last, &offset, sizeof offset);
                }
                last = needed;
            } else {
                fits = false;
            }
            needed += size;
        }
    }
    ::close(proc);
    if (!fits || needed > length) {
        if (return_length) *return_length = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
        return kStatusInfoLengthMismatch;
    }
    if (return_length) *return_length = static_cast<uint32_t>(needed);
    return kStatusSuccess;
}

Handle LinuxOs::open_process(uint32_t desired_access, bool, uint32_t process_id) {
    if ((desired_access & ~kProcessQueryLimitedInformation) != 0) {
        set_thread_error(kErrorAccessDenied);  // only the limited query right exists here
        return Handle::null;
    }
    if (process_id == 0) {
        set_thread_error(kErrorInvalidParameter);
        return Handle::null;
    }
    std::string path = roots_.proc + "/" + std::to_string(process_id);
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    if (fd < 0) {
        set_thread_error(errno == ENOENT ? kErrorInvalidParameter : error_from_errno(errno));
        return Handle::null;
    }
    std::lock_guard lock(process_->handles_mutex);
    intptr_t handle = process_->next_handle;
    process_->next_handle += 4;
    process_->handles.emplace(handle, fd);
    return static_cast<Handle>(handle);
}

bool LinuxOs::query_full_process_image_name(Handle process, uint32_t flags, char16_t* exe_name, uint32_t* size) {
    if (flags != 0 || !exe_name || !size) {
        set_thread_error(kErrorInvalidParameter);
        return false;
    }
    int fd = -1;
    {
        // A copy of the folder, so a close on another thread cannot pull it
        // away mid-read.
        std::lock_guard lock(process_->handles_mutex);
        auto it = process_->handles.find(static_cast<intptr_t>(process));
        if (it != process_->handles.end()) fd = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) {
        set_thread_error(kErrorInvalidHandle);
        return false;
    }
    thread_local std::string target;
    target.resize(8192);
    ssize_t n = ::readlinkat(fd, "exe", target.data(), target.size());
    int saved = errno;
    ::close(fd);
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
        set_thread_error(n < 0 ? error_from_errno(saved) : kErrorInsufficientBuffer);
        return false;
    }
    std::string_view path(target.data(), static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted)
        path.remove_suffix(kDeleted.size());
    std::u16string wide = utf8_bytes_to_utf16(path);
    if (*size <= wide.size()) {
        set_thread_error(kErrorInsufficientBuffer);
        return false;
    }
    std::memcpy(exe_name, wide.data(), wide.size() * sizeof(char16_t));
    exe_name[wide.size()] = 0;
    *size = static_cast<uint32_t>(wide.size());
    return true;
}

bool LinuxOs::close_handle(Handle object) {
    int fd = -1;
    {
        std::lock_guard lock(process_->handles_mutex);
        auto it = process_->handles.find(static_cast<intptr_t>(object));
        if (it != process_->handles.end()) {
            fd = it->second;
            process_->handles.erase(it);
        }
    }
    if (fd < 0) {
        set_thread_error(kErrorInvalidHandle);
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace zt::win::os
