// Whole-file helpers: reading, the locked temporary-file write and the
// replacing move, over the platform's file primitives.
#include "core/file_util.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include "core/platform/platform.h"

namespace zt {

namespace {

std::atomic<FileStep> g_fault_step{FileStep::kNone};
std::atomic<int> g_fault_errno{0};
std::atomic<FileStepHook> g_step_hook{nullptr};

// True (with errno set) when a test armed a fault for this step; a test's
// hook sees every step first.
bool fault_at(FileStep step) noexcept {
    if (FileStepHook hook = g_step_hook.load(std::memory_order_acquire)) hook(step);
    // A failed exchange overwrites its expected value, so it works on a copy and leaves `step`
    // intact. Success puts kNone back, so of two threads reaching the armed step together just one
    // takes the fault. The plain load ahead of it spares unarmed calls the exchange.
    FileStep armed = step;
    if (g_fault_step.load(std::memory_order_relaxed) != step ||
        !g_fault_step.compare_exchange_strong(armed, FileStep::kNone))
        return false;
    errno = g_fault_errno.load(std::memory_order_relaxed);
    return true;
}

}  // namespace

void set_file_step_hook(FileStepHook hook) noexcept { g_step_hook.store(hook, std::memory_order_release); }

void inject_file_fault(FileStep step, int error_number) noexcept {
    // The number goes in before the step: a thread whose exchange sees the armed step then also
    // sees this number, not an earlier one.
    g_fault_errno.store(error_number, std::memory_order_relaxed);
    g_fault_step.store(step);
}

std::FILE* open_file_utf8(const std::string& path, const char* mode) { return platform::open_file(path, mode); }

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
    // Taken from the open handle rather than the path, so it describes the file being read even if
    // the name is replaced meanwhile.
    if (identity) *identity = platform::file_id_of(f);
    constexpr size_t kChunk = 65536;
    size_t got;
    // A short read ends the loop. A file of exactly 65536 bytes takes two passes: the first fills
    // the chunk, the second gets 0 and trims `out` back to 65536.
    do {
        size_t at = out.size();
        out.resize(at + kChunk);
        // Cleared so that a stale number is not reported as this read's error; zero after a
        // failure becomes EIO below.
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
    uint32_t code = 0;
    if (fault_at(FileStep::kRename))
        code = static_cast<uint32_t>(errno);
    else if (platform::move_replacing(from, to, code))
        return true;
    error = "cannot rename " + from + " to " + to + " (error " + std::to_string(code) + ")";
    return false;
}

bool write_file_atomic(const std::string& path, const void* bytes, size_t length, std::string& error) {
    platform::TempFile tmp(path + ".tmp");
    if (fault_at(FileStep::kCreate) || !tmp.acquire()) {
        error = "cannot create " + tmp.path() + ": " + system_error_text(errno);
        return false;
    }
    // The chain stops at the first failure, leaving errno as that step set it. With `length` 0 the
    // write is skipped along with its fault check, so an armed kWrite stays armed.
    bool ok = tmp.truncate() && (length == 0 || (!fault_at(FileStep::kWrite) && tmp.write(bytes, length))) &&
              !fault_at(FileStep::kSync) && tmp.sync();
    // Kept now because closing may overwrite errno.
    int saved = errno;
    bool closed = tmp.finish_writing();
    // Checked after the real close, so an injected failure still releases the file.
    if (fault_at(FileStep::kClose)) closed = false;
    // An earlier failure keeps its own number; the close's counts only when all before it
    // succeeded.
    if (ok && !closed) {
        ok = false;
        saved = errno;  // the close's own error, taken after it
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
    platform::TempFile lock(path + ".tmp");
    if (!lock.acquire()) {
        error = "cannot lock " + lock.path() + ": " + system_error_text(errno);
        return false;
    }
    // Compared only once the lock is held; before that, a cooperating writer could still replace
    // `path` between the check and the move.
    bool same = expected.same_as(platform::file_id_of_path(path));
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
