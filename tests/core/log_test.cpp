/*
 * Checks the path of a log line: clamping and filtering by level, formatting, then delivery to the
 * host sink and the log file. Level, sink and file are shared by the whole process, so the tests
 * undo their changes through LevelGuard and LogCapture, or by resetting the sink by hand. Sinks
 * run inside the logging call, which lets a test read the captured lines as soon as the call
 * returns.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/log.h"
#include "log_capture.h"
#include "zenthora.h"

using zt::test::LogCapture;

namespace {

struct LevelGuard {
    ~LevelGuard() { zt::log_set_level(ZT_LOG_INFO); zt::log_open_file(""); }
};

// Checks structure: the lead byte gives the length, and the bytes after it must look like
// 10xxxxxx. For E2 82 AC the lead gives 3 and both others pass; E2 alone runs past the end and
// fails.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

}  // namespace

TEST(Log, LevelClampAndFilter) {
    LevelGuard g;
    LogCapture log;
    // 7 is clamped to ERROR and passes the filter; the null text further down yields no line.
    zt_log(7, "seven");
    zt_log(-1, "minus one");  // DEBUG, below the default INFO
    zt_log(ZT_LOG_INFO, nullptr);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (std::pair<int, std::string>{ZT_LOG_ERROR, "seven"}));

    log.clear();
    zt::log_set_level(ZT_LOG_WARN);
    zt_log(ZT_LOG_INFO, "info");
    zt_log(ZT_LOG_WARN, "warn");
    lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, "warn");
}

TEST(Log, LineFormat) {
    struct Case {
        int64_t ms;
        int level;
        const char* line;
    };
    // 86399000 ms is 23:59:59, so the second row lands on the last millisecond of that day. Level
    // 9 prints as a padded question mark, since the formatter does not clamp as zt_log does.
    const Case cases[] = {
        {1767225600000, ZT_LOG_INFO, "2026-01-01T00:00:00.000Z INFO  msg\n"},
        {1767225600999 + 86399000, ZT_LOG_ERROR, "2026-01-01T23:59:59.999Z ERROR msg\n"},
        {951782400123, ZT_LOG_WARN, "2000-02-29T00:00:00.123Z WARN  msg\n"},
        {0, ZT_LOG_DEBUG, "1970-01-01T00:00:00.000Z DEBUG msg\n"},
        {5, 9, "1970-01-01T00:00:00.005Z ?     msg\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(zt::log_format_line(c.ms, c.level, "msg", 3), c.line);
}

TEST(Log, FileGetsLinesFlushedPerLine) {
    LevelGuard g;
    auto path = std::filesystem::temp_directory_path() / ("zt-log-" + std::to_string(getpid()) + ".log");
    std::filesystem::remove(path);
    ASSERT_TRUE(zt::log_open_file(path.string()));
    zt_log(ZT_LOG_WARN, "first");
    // Flushed at once: readable before the file is closed.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ WARN  first": digits where the pattern has 9.
    const std::string shape = "9999-99-99T99:99:99.999Z WARN  first";
    ASSERT_EQ(line.size(), shape.size()) << line;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '9') EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
        else EXPECT_EQ(line[i], shape[i]) << line;
    }
    in.close();
    zt::log_open_file("");
    std::filesystem::remove(path);
    EXPECT_FALSE(zt::log_open_file("/proc/nonexistent-dir/x.log"));
}

TEST(Log, PrintfCutsAt2047OnCharacterBoundary) {
    LevelGuard g;
    LogCapture log;
    std::string ascii(3000, 'x');
    zt::log_printf(ZT_LOG_INFO, "%s", ascii.c_str());
    zt_log(ZT_LOG_INFO, ascii.c_str());
    // 2046 ASCII bytes then a three-byte character straddling the bound.
    std::string wide(2046, 'y');
    // The limit of 2047 leaves room for one byte of the three, so the whole character is dropped
    // and 2046 bytes remain.
    wide += "\xE2\x82\xAC";
    wide += "tail";
    zt::log_printf(ZT_LOG_INFO, "%s", wide.c_str());
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, ascii.substr(0, 2047));
    EXPECT_EQ(lines[1].second, ascii) << "only the printf path is bounded";
    EXPECT_EQ(lines[2].second, std::string(2046, 'y'));
    EXPECT_TRUE(valid_utf8(lines[2].second));
}

namespace {
int g_depth = 0;
// Logs again on its first call only, from within the logger's own call to it. A logger that held a
// non-recursive lock around the sink would hang here.
void reentrant_sink(int32_t, const char* text, void* user) {
    auto* seen = static_cast<std::vector<std::string>*>(user);
    seen->push_back(text);
    if (g_depth++ == 0) zt_log(ZT_LOG_WARN, "from inside the sink");
}
}  // namespace

TEST(Log, SinkMayLogWithoutDeadlock) {
    std::vector<std::string> seen;
    zt_set_log_sink(reentrant_sink, &seen);
    zt_log(ZT_LOG_INFO, "outer");
    zt_set_log_sink(nullptr, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "from inside the sink"}));
}
