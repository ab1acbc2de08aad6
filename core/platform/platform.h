// The operating-system services the core needs: the wall clock, thread
// names and the file primitives under the whole-file helpers, the trace
// writer and the log.
//
// Each platform has one file (platform_posix.cpp, platform_windows.cpp) and
// the build compiles exactly one, so no other core file tests the platform.
// Paths are UTF-8 everywhere; the Windows file turns them into UTF-16 (an
// invalid byte becomes U+FFFD) and opens them with the wide calls. Errors
// are reported as C runtime error numbers (errno), so that every message
// the library makes from them reads the same on each platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace zt::platform {

// Unix milliseconds, truncated.
int64_t wall_clock_ms() noexcept;

// Breaks Unix seconds into a UTC calendar time; false (and `out` zero) for
// a time the C runtime cannot represent.
bool utc_time(int64_t unix_seconds, std::tm& out) noexcept;

// Names the calling thread for debuggers and process viewers; a failure is
// ignored (names are a help, not a function).
void set_thread_name(const char* name) noexcept;

// Opens a file for the C runtime. A read mode ("r...") opens only a regular
// file or a folder, never waiting on a FIFO or device (EINVAL otherwise);
// other modes are fopen's, other processes may share the file, and no
// child process inherits it. NULL with errno set on failure.
std::FILE* open_file(const std::string& path, const char* mode);

// Creates or truncates a file for binary writing without ever waiting on a
// FIFO that nobody reads (ENXIO then). NULL with errno set on failure.
std::FILE* create_file(const std::string& path);

// Opens the log file for appending in binary mode, creating its folders
// first (their failures ignored); other writers are denied where the
// platform can deny them, readers are allowed. NULL on failure.
std::FILE* open_log_file(const std::string& path);

// Which file a name or an open stream refers to, as the file system tells
// them apart.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool known = false;

    bool same_as(const FileId& other) const noexcept {
        return known && other.known && volume == other.volume && index == other.index;
    }
};
FileId file_id_of(std::FILE* file) noexcept;
// The file the name itself is (a symbolic link is not followed).
FileId file_id_of_path(const std::string& path) noexcept;

// The writers' lock of one target: its temporary file, held open so that a
// second writer of the same target (in this process or another) waits
// until the holder has moved or discarded it. The holder writes through
// it, and renames it while still holding it.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Opens (creating if needed) and locks the file the temporary name
    // points to, refusing anything but a regular file with one name.
    // False with errno set.
    bool acquire();
    // Empties the file. False with errno set.
    bool truncate();
    // Writes all bytes. False with errno set.
    bool write(const void* bytes, size_t length);
    // Commits the written bytes to the disk. False with errno set.
    bool sync();
    // Ends writing; the lock stays held until the object goes. False with
    // errno set when the close of the written stream fails.
    bool finish_writing();
    // Removes the temporary file while still holding the lock, so that a
    // waiter sees the name gone and opens afresh.
    void discard() noexcept;

    const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
    intptr_t lock_ = -1;   // descriptor or handle that holds the lock
    intptr_t write_ = -1;  // the stream written through (may equal lock_)
};

// Moves `from` over `to` in one step, replacing it, durably (the new name
// is on disk when this returns true). On failure answers false with the
// platform's own error number in `error_code` (errno here, GetLastError on
// Windows), which the caller prints.
bool move_replacing(const std::string& from, const std::string& to, uint32_t& error_code) noexcept;

}  // namespace zt::platform
