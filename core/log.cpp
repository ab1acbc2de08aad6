/*
 * Filters each log message by level, then delivers it to an optional file and to a host callback.
 * One process-wide Logger holds the level, the file and the callback, and its mutex guards them.
 * Both log_printf, which formats and cuts its text first, and the exported zt_log end in
 * log_write. That function writes the file line under the mutex and calls the callback after
 * letting it go.
 */
#include "core/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/clock.h"
#include "core/platform/platform.h"
#include "core/utf8.h"

namespace zt {

namespace {

// The mutex guards the other fields. The logger owns the file and closes it when log_open_file
// replaces it; sink_user is only handed back to the sink.
struct Logger {
    std::mutex mutex;
    int32_t min_level = kLogInfo;
    std::FILE* file = nullptr;
    zt_log_fn sink = nullptr;
    void* sink_user = nullptr;
};

// A function-local static is built on first use, under the language's own guard, so code that logs
// during static initialisation finds a ready logger.
Logger& logger() {
    static Logger instance;
    return instance;
}

}  // namespace

const char* log_level_name(int32_t level) noexcept {
    switch (level) {
        case kLogDebug: return "DEBUG";
        case kLogInfo: return "INFO";
        case kLogWarn: return "WARN";
        case kLogError: return "ERROR";
        default: return "?";
    }
}

namespace {

// The line's head up to and including the blank before the message, into a
// stack buffer so that a file line costs no allocation.
struct LineHead {
    // A usual head takes 31 bytes: 24 for the time with its Z, a blank, five for the padded level
    // name and a last blank.
    char text[64];
    size_t length = 0;
};

LineHead format_head(int64_t unix_ms, int32_t level) noexcept {
    // Floor division keeps times before 1970 on the right second.
    int64_t secs = unix_ms / 1000;
    int64_t ms = unix_ms % 1000;
    // For -1 the division gives second 0 and remainder -1, which become second -1 and 999 ms, the
    // last millisecond of 1969.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    std::tm tm{};
    platform::utc_time(secs, tm);
    LineHead head;
    int n = std::snprintf(head.text, sizeof head.text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %-5s ",
                          tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          static_cast<int>(ms), log_level_name(level));
    // snprintf returns the length it wanted, not what it stored, so the value is capped at the 63
    // characters that fit. An encoding error gives an empty head.
    head.length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof head.text - 1);
    return head;
}

}  // namespace

std::string log_format_line(int64_t unix_ms, int32_t level, const char* text, size_t length) {
    const LineHead head = format_head(unix_ms, level);
    std::string line;
    line.reserve(head.length + length + 1);
    line.append(head.text, head.length);
    line.append(text, length);
    line.push_back('\n');
    return line;
}

void log_set_level(int32_t level) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.min_level = level;
}

int32_t log_level() {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    return l.min_level;
}

bool log_open_file(const std::string& path) {
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    // The old file is closed before the new one is opened; if that open fails, file stays null and
    // messages reach only the sink.
    if (l.file != nullptr) {
        std::fclose(l.file);
        l.file = nullptr;
    }
    if (path.empty()) return true;
    l.file = platform::open_log_file(path);
    return l.file != nullptr;
}

void log_write(int32_t level, const char* text, size_t length) noexcept {
    try {
        Logger& l = logger();
        zt_log_fn sink;
        void* user;
        std::string message;
        {
            std::lock_guard lock(l.mutex);
            if (level < l.min_level) return;
            // The copy gives the sink a NUL-terminated text, which the caller's pointer and length
            // need not be.
            message.assign(text, length);
            if (l.file != nullptr) {  // write errors ignored
                const LineHead head = format_head(wall_clock_ms(), level);
                std::fwrite(head.text, 1, head.length, l.file);
                std::fwrite(text, 1, length, l.file);
                std::fputc('\n', l.file);
                std::fflush(l.file);
            }
            // Function and user pointer are read as a pair under the lock. Calling the sink after
            // its release lets the sink log or replace itself without deadlock.
            sink = l.sink;
            user = l.sink_user;
        }
        if (sink != nullptr) sink(level, message.c_str(), user);
    } catch (...) {
        // Logging must never throw into its caller.
    }
}

void log_printf(int32_t level, const char* format, ...) noexcept {
    // One byte beyond the bound, so the cut can see whether the byte after
    // it continues a character.
    char buf[kLogPrintfMax + 2];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    // For a message of 3000 bytes n is 3000 although buf holds only 2048 and the NUL; the limit
    // keeps the cut within what was stored.
    size_t length = utf8_cut_length(buf, static_cast<size_t>(n), kLogPrintfMax);
    buf[length] = '\0';
    log_write(level, buf, length);
}

}  // namespace zt

extern "C" {

ZT_API void zt_log(int32_t level, const char* text) {
    if (text == nullptr) return;
    // Host levels outside the range are clamped to the nearest end, so the file line gets a real
    // level name.
    if (level < ZT_LOG_DEBUG) level = ZT_LOG_DEBUG;
    if (level > ZT_LOG_ERROR) level = ZT_LOG_ERROR;
    zt::log_write(level, text, std::char_traits<char>::length(text));
}

ZT_API void zt_set_log_sink(zt_log_fn fn, void* user) {
    try {
        zt::Logger& l = zt::logger();
        std::lock_guard lock(l.mutex);
        l.sink = fn;
        l.sink_user = user;
    } catch (...) {
        // A lock failure leaves the old sink in place.
    }
}

}  // extern "C"
