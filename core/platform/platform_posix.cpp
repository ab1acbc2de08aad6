// The core's operating-system services on POSIX systems (Linux): paths
// stay UTF-8 bytes, the writers' lock is an flock on the temporary file,
// and a rename is made durable by syncing its folder.
#include "core/platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/log.h"

namespace zt::platform {

namespace {

int close_fd(int fd) noexcept {
    // Linux releases the descriptor even when close fails; never retry.
    return ::close(fd);
}

std::string folder_of(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

// Makes a rename in `path`'s folder durable. Failure is only logged: the
// rename itself has happened and the target already holds the new file.
void sync_folder_of(const std::string& path) noexcept {
    try {
        const std::string folder = folder_of(path);
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            int e = errno;
            // Some file systems cannot sync a folder at all.
            if (e != EINVAL)
                log_printf(kLogWarn, "cannot sync folder %s: %s", folder.c_str(),
                           std::generic_category().message(e).c_str());
        }
        if (fd >= 0) close_fd(fd);
    } catch (...) {
    }
}

// Opens `path` non-blocking so that a FIFO without a peer fails at once,
// then makes the descriptor blocking again and wraps it in a stream.
std::FILE* open_nonblocking(const std::string& path, int flags, const char* mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = nullptr;
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) f = ::fdopen(fd, mode);
    if (f == nullptr) {
        int e = errno;
        close_fd(fd);
        errno = e;
    }
    return f;
}

FileId id_of(const struct stat& st) noexcept {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

}  // namespace

int64_t wall_clock_ms() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool utc_time(int64_t unix_seconds, std::tm& out) noexcept {
    time_t t = static_cast<time_t>(unix_seconds);
    out = std::tm{};
    return gmtime_r(&t, &out) != nullptr;
}

void set_thread_name(const char* name) noexcept { pthread_setname_np(pthread_self(), name); }

std::FILE* open_file(const std::string& path, const char* mode) {
    if (mode[0] == 'r') {
        // Readers take whole files: a FIFO or device planted under the name
        // is refused at once rather than waited on.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return nullptr;
        struct stat st {};
        std::FILE* f = nullptr;
        if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
            errno = EINVAL;
        else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
            f = ::fdopen(fd, mode);
        if (f == nullptr) {
            int e = errno;
            close_fd(fd);
            errno = e;
        }
        return f;
    }
    std::string m = mode;
    m += 'e';  // O_CLOEXEC: a host's child processes must not inherit our files
    return std::fopen(path.c_str(), m.c_str());
}

std::FILE* create_file(const std::string& path) {
    return open_nonblocking(path, O_WRONLY | O_CREAT | O_TRUNC, "wb");
}

std::FILE* open_log_file(const std::string& path) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);  // failures ignored
    // No share mode exists here: the file is only opened for appending.
    return open_nonblocking(path, O_WRONLY | O_APPEND | O_CREAT, "a");
}

FileId file_id_of(std::FILE* file) noexcept {
    struct stat st {};
    return ::fstat(fileno(file), &st) == 0 ? id_of(st) : FileId{};
}

FileId file_id_of_path(const std::string& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? id_of(st) : FileId{};
}

TempFile::~TempFile() {
    if (write_ >= 0) close_fd(static_cast<int>(write_));
    if (lock_ >= 0) close_fd(static_cast<int>(lock_));
}

bool TempFile::acquire() {
    // Each retry means another writer finished meanwhile; a bound keeps a
    // name that is swapped without end from holding us forever.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Non-blocking so that a FIFO planted under the name cannot stall
        // us; anything but a regular file is refused.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd < 0) return false;
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close_fd(fd);
            errno = EINVAL;
            return false;
        }
        int r;
        do r = ::flock(fd, LOCK_EX);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            int e = errno;
            close_fd(fd);
            errno = e;
            return false;
        }
        // The previous holder may have renamed or removed the file we
        // waited on; then the name points elsewhere and we start again.
        struct stat named {};
        if (::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // A hard link planted under the name would make us truncate
            // someone else's file.
            if (named.st_nlink != 1) {
                close_fd(fd);
                errno = EMLINK;
                return false;
            }
            lock_ = fd;
            return true;
        }
        close_fd(fd);
    }
    errno = EAGAIN;
    return false;
}

bool TempFile::truncate() {
    // A duplicate keeps the lock while the written descriptor is closed
    // (and its close checked) before the rename.
    if (write_ < 0) write_ = ::fcntl(static_cast<int>(lock_), F_DUPFD_CLOEXEC, 0);
    return write_ >= 0 && ::ftruncate(static_cast<int>(write_), 0) == 0;
}

bool TempFile::write(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        ssize_t n = ::write(static_cast<int>(write_), p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool TempFile::sync() { return ::fsync(static_cast<int>(write_)) == 0; }

bool TempFile::finish_writing() {
    if (write_ < 0) return true;
    int fd = static_cast<int>(write_);
    write_ = -1;
    return close_fd(fd) == 0;
}

void TempFile::discard() noexcept { ::unlink(path_.c_str()); }

bool move_replacing(const std::string& from, const std::string& to, uint32_t& error_code) noexcept {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        error_code = static_cast<uint32_t>(errno);
        return false;
    }
    sync_folder_of(to);
    return true;
}

}  // namespace zt::platform
