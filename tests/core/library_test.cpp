/*
 * Checks start-up and shutdown, the per-thread last error, the string copy-out rules and the
 * mapping of C++ exceptions to status codes. The initialized flag, graphics choice and log level
 * are shared by the whole process, so the Library fixture shuts down after each test and the next
 * one starts uninitialized. A failing call returns a status and stores it with a text for its
 * thread; the tests read both back through zt_last_status and last_error_text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "core/errors.h"
#include "core/library.h"
#include "core/log.h"
#include "core/status.h"
#include "log_capture.h"
#include "zenthora.h"

using zt::test::last_error_text;
using zt::test::LogCapture;

namespace {

class Library : public ::testing::Test {
protected:
    // Runs even when an ASSERT ends a test early. The level needs its own reset because
    // zt_shutdown keeps it, and a WARN minimum would otherwise carry over to the next test.
    void TearDown() override {
        zt_shutdown();
        zt::log_set_level(ZT_LOG_INFO);
    }
};

// The braces zero the fields not set here, graphics among them. The path pointer is stored as it
// is, so its string must outlive the zt_init call.
zt_init_options options(uint32_t abi, uint32_t level, const char* path = nullptr) {
    zt_init_options o{};
    o.abi_version = abi;
    o.log_level = level;
    o.log_path = path;
    return o;
}

}  // namespace

TEST_F(Library, VersionsBeforeInit) {
    EXPECT_EQ(zt_version(), 256u);
    EXPECT_EQ(zt_abi_version(), 1u);
    EXPECT_FALSE(zt::library_initialized());
}

TEST_F(Library, InitNullUsesDefaultsAndLogsBanner) {
    LogCapture log;
    ASSERT_EQ(zt_init(nullptr), ZT_OK);
    EXPECT_TRUE(zt::library_initialized());
    EXPECT_EQ(zt::init_graphics_choice(), 0u);
    EXPECT_EQ(zt::log_level(), ZT_LOG_INFO);
    EXPECT_TRUE(log.contains(ZT_LOG_INFO, "zenthora 0.1.0 initialized (ABI 1)"));
}

// Walks through refused, accepted, repeated and ended initialization. A refused zt_init leaves the
// library uninitialized, which is why the table rows can follow one another without a shutdown
// between them.
TEST_F(Library, InitStateMachine) {
    struct Case {
        const char* name;
        zt_init_options opts;
        int32_t status;
        const char* text;
    };
    // The second row is wrong in both fields, 7 for the ABI and 9 for the level, and expects the
    // ABI error, which pins the order of the checks. The last row uses /proc because no folder can
    // be created there.
    const Case cases[] = {
        {"abi", options(2, 1), ZT_ERR_ABI, "ABI version 2 requested, library has 1"},
        {"abi before level", options(7, 9), ZT_ERR_ABI, "ABI version 7 requested, library has 1"},
        {"level", options(1, 4), ZT_ERR_ARGUMENT, "log_level out of range"},
        {"log path", options(1, 1, "/proc/no/such/zt.log"), ZT_ERR_IO,
         "Cannot open log file /proc/no/such/zt.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zt_init(&c.opts), c.status);
        EXPECT_EQ(zt_last_status(), c.status);
        EXPECT_EQ(last_error_text(), c.text);
        EXPECT_FALSE(zt::library_initialized());
    }

    zt_init_options ok = options(1, 2);
    ok.graphics = ZT_GFX_NONE | 0x100;
    ASSERT_EQ(zt_init(&ok), ZT_OK);
    EXPECT_EQ(zt_last_status(), 0) << "a successful zt_init clears the last error";
    EXPECT_EQ(last_error_text(), "");
    EXPECT_EQ(zt::init_graphics_choice(), ZT_GFX_NONE | 0x100u);
    EXPECT_EQ(zt_init(&ok), ZT_ERR_STATE);
    EXPECT_EQ(last_error_text(), "zt_init was already called");
    EXPECT_EQ(zt::init_graphics_choice(), ZT_GFX_NONE | 0x100u);

    zt_shutdown();
    EXPECT_FALSE(zt::library_initialized());
    EXPECT_EQ(zt::init_graphics_choice(), 0u);
    EXPECT_EQ(zt::log_level(), ZT_LOG_WARN) << "shutdown keeps the minimum level";
    EXPECT_EQ(zt_init(nullptr), ZT_OK);
}

TEST_F(Library, ShutdownBeforeInitDoesNothing) {
    LogCapture log;
    zt_shutdown();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(zt_last_status(), 0);
}

TEST_F(Library, InitCreatesLogFoldersAndShutdownLogsLastLine) {
    auto dir = std::filesystem::temp_directory_path() / ("zt-lib-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::string path = (dir / "a" / "b" / "zt.log").string();
    zt_init_options o = options(1, 1, path.c_str());
    ASSERT_EQ(zt_init(&o), ZT_OK);
    zt_log(ZT_LOG_WARN, "hello");
    zt_shutdown();
    // Read after zt_shutdown, so the third line shows that the closing message still reaches the
    // file. The searches start at the level because the time before it changes from run to run.
    std::ifstream in(path);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    std::getline(in, l3);
    EXPECT_NE(l1.find(" INFO  zenthora 0.1.0 initialized (ABI 1)"), std::string::npos) << l1;
    EXPECT_NE(l2.find(" WARN  hello"), std::string::npos) << l2;
    EXPECT_NE(l3.find(" INFO  zenthora shut down"), std::string::npos) << l3;
    in.close();  // Windows removes no file that is still open
    std::filesystem::remove_all(dir);
}

TEST(LastError, SurvivesLaterSuccessAndBelongsToItsThread) {
    zt::set_last_error(ZT_ERR_NOT_FOUND, "no metric x");
    EXPECT_EQ(zt_version(), 256u);  // a successful call leaves the last error alone
    EXPECT_EQ(zt_last_status(), ZT_ERR_NOT_FOUND);

    // A new thread starts with no error, and the one it sets stays its own. The join makes sure it
    // was set before this thread looks again.
    std::thread other([] {
        EXPECT_EQ(zt_last_status(), 0);
        EXPECT_EQ(last_error_text(), "");
        zt::set_last_error(ZT_ERR_IO, "other thread");
    });
    other.join();
    EXPECT_EQ(zt_last_status(), ZT_ERR_NOT_FOUND);
    EXPECT_EQ(last_error_text(), "no metric x");
}

// With valid arguments the result is the full length in bytes without the terminator, so a caller
// can size its buffer from it. Capacity 3 leaves two bytes for text: "a" fits, but the two-byte
// character would be split, so the copy stops at one byte. Capacity 4 takes it whole.
TEST(LastError, TextCopyOut) {
    zt::set_last_error(ZT_ERR_ARGUMENT, "a\xC3\xA9");  // "a" + U+00E9, three bytes
    char buf[8];
    EXPECT_EQ(zt_last_error(nullptr, 0), 3);
    EXPECT_EQ(zt_last_error(nullptr, 5), -1);
    EXPECT_EQ(zt_last_status(), ZT_ERR_ARGUMENT) << "unchanged by the failed copy";
    EXPECT_EQ(last_error_text(), "a\xC3\xA9");

    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(zt_last_error(buf, 1), 3);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(zt_last_error(buf, 3), 3);
    EXPECT_STREQ(buf, "a") << "the cut falls before a character that does not fit";
    EXPECT_EQ(zt_last_error(buf, 4), 3);
    EXPECT_STREQ(buf, "a\xC3\xA9");
}

// A NULL buffer is a length query with capacity 0 and an error with a larger one. Unlike
// zt_last_error, these helpers record that error. Five characters into four bytes give "hel" and
// the terminator, while the result stays 5.
TEST(CopyOutString, Rules) {
    zt::clear_last_error();
    char buf[4];
    EXPECT_EQ(zt::copy_out_string("hello", 5, nullptr, 0), 5);
    EXPECT_EQ(zt::copy_out_string("hello", 5, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hel");
    EXPECT_EQ(zt::copy_out_string("hello", 5, nullptr, 3), ZT_ERR_ARGUMENT);
    EXPECT_EQ(last_error_text(), "buf is NULL but cap > 0");
    EXPECT_EQ(zt::check_out_cap(nullptr, 0), ZT_OK);
    EXPECT_EQ(zt::check_out_cap(buf, -1), ZT_ERR_ARGUMENT);
    EXPECT_EQ(last_error_text(), "bad out / cap");
    EXPECT_EQ(zt::check_out_cap(nullptr, 1), ZT_ERR_ARGUMENT);
    EXPECT_EQ(zt::not_implemented("zt_process_end"), ZT_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(last_error_text(), "zt_process_end is not implemented yet");
}

TEST(Guard, MapsEveryExceptionClass) {
    struct Unknown {};
    struct Case {
        const char* name;
        void (*thrower)();
        int32_t status;
        // A nullptr text skips the comparison, because the message of std::string::at is chosen by
        // the standard library.
        const char* text;
        const char* log;  // ERROR line, or nullptr
    };
    const Case cases[] = {
        {"range", [] { throw zt::RangeError("metric id out of range"); }, ZT_ERR_ARGUMENT,
         "metric id out of range", nullptr},
        {"argument", [] { throw zt::ArgumentError(std::string("bad tier")); }, ZT_ERR_ARGUMENT,
         "bad tier", nullptr},
        {"state", [] { throw zt::StateError("wrong state"); }, ZT_ERR_STATE, "wrong state", nullptr},
        {"format", [] { throw zt::FormatError("bad bytes"); }, ZT_ERR_FORMAT, "bad bytes", nullptr},
        {"io", [] { throw zt::IoError("cannot read x"); }, ZT_ERR_IO, "cannot read x", nullptr},
        {"oom", [] { throw std::bad_alloc(); }, ZT_ERR_OUT_OF_MEMORY, "Out of memory", nullptr},
        {"std", [] { throw std::logic_error("vector::at"); }, ZT_ERR_INTERNAL,
         "Internal error: vector::at", "Internal error: vector::at"},
        {"std out_of_range", [] { std::string().at(3); }, ZT_ERR_INTERNAL, nullptr, nullptr},
        {"unknown", [] { throw Unknown{}; }, ZT_ERR_INTERNAL, "Internal error: unknown exception",
         "Internal error: unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        zt::clear_last_error();
        int32_t st = zt::guarded([&]() -> int32_t {
            c.thrower();
            return ZT_OK;
        });
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(zt_last_status(), c.status);
        if (c.text != nullptr) {
            EXPECT_EQ(last_error_text(), c.text);
        }
        auto lines = log.lines();
        if (c.log != nullptr) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].first, ZT_LOG_ERROR);
            EXPECT_EQ(lines[0].second, c.log);
        } else if (c.status != ZT_ERR_INTERNAL) {
            // Statuses other than ZT_ERR_INTERNAL must stay out of the log. An internal error
            // without a listed line is not checked, since its text is the standard library's.
            EXPECT_TRUE(lines.empty());
        }
    }
}

// On an exception the fallback comes back and the error is still recorded; without one the result
// of the function passes through, here 7 and not the fallback 0.
TEST(Guard, ValueFormReturnsFallback) {
    int* p = zt::guarded_value<int*>(nullptr, []() -> int* { throw zt::ArgumentError("options must not be NULL"); });
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(last_error_text(), "options must not be NULL");
    EXPECT_EQ(zt::guarded_value<int>(0, [] { return 7; }), 7);
}
