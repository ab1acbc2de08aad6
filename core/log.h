// The library's one logger: a line per message to the optional log file,
// then to the host's sink, called after the log lock is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zenthora.h"

namespace zt {

enum LogLevel : int32_t {
    kLogDebug = ZT_LOG_DEBUG,
    kLogInfo = ZT_LOG_INFO,
    kLogWarn = ZT_LOG_WARN,
    kLogError = ZT_LOG_ERROR,
};

// Bound of a printf-style message, NUL excluded.
inline constexpr size_t kLogPrintfMax = 2047;

void log_set_level(int32_t level);
int32_t log_level();

// Closes the current file; an empty path leaves none and answers true.
// Otherwise creates missing parent folders and opens the file for append.
bool log_open_file(const std::string& path);

// Writes one message; never throws.
void log_write(int32_t level, const char* text, size_t length) noexcept;

// printf-style message cut at kLogPrintfMax bytes on a character boundary;
// never throws.
void log_printf(int32_t level, const char* format, ...) noexcept
    __attribute__((format(printf, 2, 3)));

// The file line's level name ("DEBUG", "INFO", "WARN", "ERROR", else "?").
const char* log_level_name(int32_t level) noexcept;

// The file line of a message logged at a Unix time in milliseconds, ending
// in '\n'. Exposed for tests.
std::string log_format_line(int64_t unix_ms, int32_t level, const char* text, size_t length);

}  // namespace zt
