// Whole-file helpers: reading, the locked temporary-file write and the
// rename with its folder sync.
#include "core/file_util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/log.h"

namespace zt {

namespace {

std::atomic<FileStep> g_fault_step{FileStep::kNone};
std::atomic<int> g_fault_errno{0};
std::atomic<FileStepHook> g_step_hook{nullptr};

// True (with errno set) when a test armed a fault for this step; a test's
// hook sees every step first.
bool fault_at(FileStep step) noexcept {
    if (FileStepHook hook = g_step_hook.load(std::memory_order_acquire)) hook(step);
    FileStep armed = step;
    if (g_fault_step.load(std::memory_order_relaxed) != step ||
        !g_fault_step.compare_exchange_strong(armed, FileStep::kNone))
        return false;
    errno = g_fault_errno.load(std::memory_order_relaxed);
    return true;
}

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
        std::string folder = folder_of(path);
        int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            int e = errno;
            // Some file systems cannot sync a folder at all.
            if (e != EINVAL)
                log_printf(kLogWarn, "cannot sync folder %s: %s", folder.c_str(), system_error_text(e).c_str());
        }
        if (fd >= 0) close_fd(fd);
    } catch (...) {
    }
}

// The writers' lock: the temporary file itself, opened without following a
// symbolic link and flock'ed. Holds an open descriptor on it until released.
class TempFileLock {
public:
    explicit TempFileLock(std::string path) : path_(std::move(path)) {}
    TempFileLock(const TempFileLock&) = delete;
    TempFileLock& operator=(const TempFileLock&) = delete;
    ~TempFileLock() {
        if (fd_ >= 0) close_fd(fd_);
    }

    // Opens (creating if needed) and locks the file the temporary name
    // points to. Answers false with errno set.
    bool acquire() {
        // Each retry means another writer finished meanwhile; a bound keeps
        // a name that is swapped without end from holding us forever.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (fault_at(FileStep::kCreate)) return false;
            // Non-blocking so that a FIFO planted under the name cannot
            // stall us; anything but a regular file is refused.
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
            if (::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                // A hard link planted under the name would make us truncate
                // someone else's file.
                if (named.st_nlink != 1) {
                    close_fd(fd);
                    errno = EMLINK;
                    return false;
                }
                fd_ = fd;
                return true;
            }
            close_fd(fd);
        }
        errno = EAGAIN;
        return false;
    }

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }

    // Removes the temporary file while still holding the lock, so that a
    // waiter sees the name gone and opens afresh.
    void discard() noexcept { ::unlink(path_.c_str()); }

private:
    std::string path_;
    int fd_ = -1;
};

bool write_all(int fd, const uint8_t* p, size_t length) noexcept {
    while (length > 0) {
        if (fault_at(FileStep::kWrite)) return false;
        ssize_t n = ::write(fd, p, length);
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

}  // namespace

void set_file_step_hook(FileStepHook hook) noexcept { g_step_hook.store(hook, std::memory_order_release); }

void inject_file_fault(FileStep step, int error_number) noexcept {
    g_fault_errno.store(error_number, std::memory_order_relaxed);
    g_fault_step.store(step);
}

std::FILE* open_file_utf8(const std::string& path, const char* mode) {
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

std::string system_error_text(int error_number) {
    return std::generic_category().message(error_number);
}

bool read_file_all(const std::string& path, std::vector<uint8_t>& out, int& error_number, FileIdentity* identity) {
    out.clear();
    std::FILE* f = open_file_utf8(path, "rb");
    if (!f) {
        error_number = errno;
        return false;
    }
    if (identity) {
        struct stat st {};
        identity->known = ::fstat(fileno(f), &st) == 0;
        identity->device = st.st_dev;
        identity->inode = st.st_ino;
    }
    constexpr size_t kChunk = 65536;
    size_t got;
    do {
        size_t at = out.size();
        out.resize(at + kChunk);
        errno = 0;
        got = std::fread(out.data() + at, 1, kChunk, f);
        out.resize(at + got);
    } while (got == kChunk);
    int read_errno = errno;
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        out.clear();
        error_number = read_errno != 0 ? read_errno : EIO;
        return false;
    }
    error_number = 0;
    return true;
}

bool replace_file(const std::string& from, const std::string& to, std::string& error) {
    if (fault_at(FileStep::kRename) || ::rename(from.c_str(), to.c_str()) != 0) {
        error = "cannot rename " + from + " to " + to + " (error " + std::to_string(errno) + ")";
        return false;
    }
    sync_folder_of(to);
    return true;
}

bool write_file_atomic(const std::string& path, const void* bytes, size_t length, std::string& error) {
    TempFileLock tmp(path + ".tmp");
    if (!tmp.acquire()) {
        error = "cannot create " + tmp.path() + ": " + system_error_text(errno);
        return false;
    }
    // A duplicate keeps the lock while the written descriptor is closed
    // (and its close checked) before the rename.
    int fd = ::fcntl(tmp.fd(), F_DUPFD_CLOEXEC, 0);
    bool ok = fd >= 0 && ::ftruncate(fd, 0) == 0 && write_all(fd, static_cast<const uint8_t*>(bytes), length) &&
              !fault_at(FileStep::kSync) && ::fsync(fd) == 0;
    int saved = errno;
    if (fd >= 0) {
        int closed = close_fd(fd);
        if (fault_at(FileStep::kClose)) closed = -1;
        if (ok && closed != 0) {
            ok = false;
            saved = errno;  // the close's own error, taken after it
        }
    }
    if (!ok) {
        error = "cannot write " + tmp.path() + ": " + system_error_text(saved);
        tmp.discard();
        return false;
    }
    if (!replace_file(tmp.path(), path, error)) {
        tmp.discard();
        return false;
    }
    return true;
}

bool move_file_aside(const std::string& path, const std::string& aside, const FileIdentity& expected,
                     std::string& error) {
    TempFileLock lock(path + ".tmp");
    if (!lock.acquire()) {
        error = "cannot lock " + lock.path() + ": " + system_error_text(errno);
        return false;
    }
    struct stat st {};
    bool same = expected.known && ::lstat(path.c_str(), &st) == 0 && st.st_dev == expected.device &&
                st.st_ino == expected.inode;
    bool moved = false;
    if (!same)
        error = path + " changed since it was read";
    else
        moved = replace_file(path, aside, error);
    // The lock file was made only for this move; a writer's own temporary
    // file is never held here, since that writer would hold its lock.
    lock.discard();
    return moved;
}

}  // namespace zt
