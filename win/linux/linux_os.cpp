// The Linux layer's frame: the process-wide object, the last error, the
// dispatch of NtQuerySystemInformation and the file and text helpers that
// every area file uses.
#include "win/linux/linux_os.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace zt::win::os {

namespace {
// One value per thread, so a failure on one thread never shows up on another. The file readers
// below write it only when they fail and do not reset it on success, so it tells something only
// right after a failed call.
thread_local Win32Error t_last_error = kErrorSuccess;
}  // namespace

void set_thread_error(Win32Error error) noexcept { t_last_error = error; }
Win32Error thread_error() noexcept { return t_last_error; }

// Several errno values fold into one Windows error. The graphics counters take kErrorFileNotFound
// to mean a file is missing and stop asking for it until the next layout check, so an errno added
// to that group would be remembered the same way.
Win32Error error_from_errno(int error) noexcept {
    switch (error) {
        case 0: return kErrorSuccess;
        case ENOENT:
        case ENOTDIR:
        case ESRCH: return kErrorFileNotFound;
        case EACCES:
        case EPERM: return kErrorAccessDenied;
        case EBADF: return kErrorInvalidHandle;
        case ENOMEM: return kErrorNotEnoughMemory;
        case EINVAL: return kErrorInvalidParameter;
        case ERANGE:
        case ENAMETOOLONG: return kErrorInsufficientBuffer;
        default: return kErrorNotSupported;
    }
}

// The areas are built from the member `roots_`, because the parameter has already been moved from.
// This relies on `roots_` being declared ahead of the area pointers, as members are initialised in
// declaration order.
LinuxOs::LinuxOs(LinuxRoots roots)
    : roots_(std::move(roots)),
      cpu_(make_cpu_area(roots_)),
      memory_(make_memory_area(roots_)),
      system_(make_system_area(roots_)),
      process_(make_process_area(roots_)),
      counters_(make_counter_area(roots_)),
      net_(make_net_area(roots_)),
      volume_(make_volume_area(roots_)),
      gpu_(make_gpu_area(roots_)) {}

LinuxOs::~LinuxOs() = default;

Win32Error LinuxOs::get_last_error() { return thread_error(); }

// The pointer names the base class's virtual member, so a call through it on a LinuxOs still lands
// in the override.
NtQuerySystemInformationFn LinuxOs::find_nt_query_system_information() { return &Os::nt_query_system_information; }

Os& system_os() {
    // Made on first use, never destroyed: monitors may still be sampling
    // while static destructors run at exit.
    static LinuxOs* const os = new LinuxOs();
    return *os;
}

bool read_text_file(const char* path, std::string& out) {
    out.clear();
    // O_NONBLOCK: a FIFO planted in a fixture tree or a strange sysfs node
    // must not stall the sampler.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        set_thread_error(error_from_errno(errno));
        return false;
    }
    size_t used = 0;
    if (out.capacity() < 4096) out.reserve(4096);
    for (;;) {
        // The string is sized to its full capacity as a read window, while `used` counts the real
        // bytes. Once the window is full it doubles, for example from 4096 to 8192. A full window
        // does not mean the end of the file; only a read of 0 does.
        if (used == out.size()) out.resize(out.capacity() > used ? out.capacity() : used * 2);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close may overwrite errno.
            int saved = errno;
            ::close(fd);
            out.clear();
            // EAGAIN, which a non-blocking descriptor without data can give, is reported as access
            // denied instead of falling to the default, not supported.
            set_thread_error(error_from_errno(saved == EAGAIN ? EACCES : saved));
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(used);
    return true;
}

namespace {

// Reads a whole file from offset 0 into `out` (reusing its capacity).
bool pread_whole(int fd, std::string& out) {
    size_t used = 0;
    if (out.capacity() < 4096) out.reserve(4096);
    for (;;) {
        if (used == out.size()) out.resize(out.capacity() > used ? out.capacity() : used * 2);
        // The explicit offset leaves the descriptor's own position alone, so the next call starts
        // at 0 again without a seek.
        ssize_t n = ::pread(fd, out.data() + used, out.size() - used, static_cast<off_t>(used));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_thread_error(error_from_errno(errno == EAGAIN ? EACCES : errno));
            out.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return true;
}

}  // namespace

// May be called repeatedly: -1 marks the file as closed, and read() then opens anew whatever
// `path_` still holds.
void KeptFile::close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The first pass uses the kept descriptor if it belongs to the same path; a failed read closes it,
// which makes the second pass open the file again. A failed open ends the call at once and leaves
// `out` as it was.
bool KeptFile::read(const std::string& path, std::string& out) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (fd_ < 0 || path_ != path) {
            close();
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd_ < 0) {
                set_thread_error(error_from_errno(errno));
                return false;
            }
            path_ = path;
        }
        if (pread_whole(fd_, out)) return true;
        close();
    }
    return false;
}

bool read_line_file(const std::string& path, std::string& out) {
    if (!read_text_file(path, out)) return false;
    size_t end = out.find('\n');
    if (end != std::string::npos) out.resize(end);
    return true;
}

// Text after the digits is ignored, so "12 kB" gives 12. A sign, a missing number or an overflow
// answers false and leaves `value` unchanged.
bool parse_u64(std::string_view text, uint64_t& value) noexcept {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr != first;
}

// An empty list is valid and gives no CPUs. On false, `cpus` may already hold the entries ahead of
// the malformed one.
bool parse_cpu_list(std::string_view text, std::vector<uint32_t>& cpus) {
    cpus.clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return true;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        uint32_t first = 0;
        auto r = std::from_chars(p, end, first);
        if (r.ec != std::errc() || r.ptr == p) return false;
        p = r.ptr;
        uint32_t last = first;
        if (p < end && *p == '-') {
            ++p;
            r = std::from_chars(p, end, last);
            if (r.ec != std::errc() || r.ptr == p || last < first) return false;
            p = r.ptr;
        }
        // A bound on the range keeps a corrupt list from allocating wildly.
        if (last - first > 65535) return false;
        for (uint32_t c = first; c <= last; ++c) cpus.push_back(c);
        if (p < end) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return true;
}

std::u16string utf8_bytes_to_utf16(std::string_view bytes) {
    std::u16string out;
    // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        uint32_t min = 0;
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms; `min` catches
        // the longer ones below.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(u'\uFFFD');
            // Only one byte is skipped, so the rest are examined afresh: E2 82 41 becomes U+FFFD,
            // U+FFFD, "A".
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

}  // namespace zt::win::os
