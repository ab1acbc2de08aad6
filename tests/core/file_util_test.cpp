/*
 * Tests the helpers that replace, read, move and rename files so that a reader finds either the
 * old contents or the new, never a mix. A write goes to a file named after the target with ".tmp"
 * added and is then renamed over the target. The tests break this path at each step, put links or
 * leftovers at the temporary name, and let threads and processes race. Most of them also list the
 * scratch folder at the end, so a temporary file left behind counts as a failure.
 */
#include "core/file_util.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "scratch_folder.h"

namespace zt {
namespace {

using test::read_bytes;
using test::ScratchFolder;
using test::write_bytes;

// Passes the length explicitly, so contents with zero bytes are written in full.
bool write_string(const std::string& path, const std::string& bytes, std::string& error) {
    return write_file_atomic(path, bytes.data(), bytes.size(), error);
}

TEST(WriteFileAtomic, CreatesAndReplacesWholeFiles) {
    ScratchFolder dir;
    std::string path = dir.file("out.bin");
    std::string error;
    ASSERT_TRUE(write_string(path, "first contents", error)) << error;
    EXPECT_EQ(read_bytes(path), "first contents");
    // The second text is shorter than the first, so any bytes left over from the old file would
    // show. The write after it passes a null pointer with size 0, which must give an empty file
    // and not an error.
    ASSERT_TRUE(write_string(path, "2nd", error)) << error;
    EXPECT_EQ(read_bytes(path), "2nd");
    ASSERT_TRUE(write_file_atomic(path, nullptr, 0, error)) << error;
    EXPECT_EQ(read_bytes(path), "");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

TEST(WriteFileAtomic, MissingFolderFailsWithCreateText) {
    ScratchFolder dir;
    std::string path = dir.file("no/such/out.bin");
    std::string error;
    EXPECT_FALSE(write_string(path, "x", error));
    EXPECT_EQ(error, "cannot create " + path + ".tmp: No such file or directory");
    // The missing parent folders must not be created on the way to the failure.
    EXPECT_TRUE(dir.names().empty());
}

// One step to break and the message it must give. Rename has its own message, with both paths and
// the bare error number, so its case sets rename_text and leaves the prefix empty.
struct FaultCase {
    FileStep step;
    int error_number;
    const char* prefix;  // the text before the temporary path
    bool rename_text;
};

class WriteFileAtomicFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFileAtomicFault, LeavesOldFileAndNoTemporary) {
    const FaultCase& c = GetParam();
    ScratchFolder dir;
    std::string path = dir.file("out.bin");
    write_bytes(path, "old contents");
    // A large write makes the write fault land inside the write loop.
    std::string fresh(3 << 20, 'n');
    inject_file_fault(c.step, c.error_number);
    std::string error;
    // This must stay an EXPECT. An ASSERT would leave the test before the fault is cleared on the
    // next line, and the fault could then hit a later test.
    EXPECT_FALSE(write_string(path, fresh, error));
    inject_file_fault(FileStep::kNone, 0);
    std::string tmp = path + ".tmp";
    if (c.rename_text)
        EXPECT_EQ(error, "cannot rename " + tmp + " to " + path + " (error " + std::to_string(c.error_number) + ")");
    else
        EXPECT_EQ(error, c.prefix + tmp + ": " + system_error_text(c.error_number));
    // Even a fault at close or rename, after all the new bytes were handed over, must leave the
    // old contents in place.
    EXPECT_EQ(read_bytes(path), "old contents");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
    // The next write is unaffected.
    ASSERT_TRUE(write_string(path, "new", error)) << error;
    EXPECT_EQ(read_bytes(path), "new");
}

std::string fault_name(const ::testing::TestParamInfo<FaultCase>& info) {
    static const char* const names[] = {"none", "create", "write", "sync", "close", "rename"};
    // Indexed by the value of the step, so the list must keep the order of the enum. The test
    // framework needs each name to be unique within the suite.
    return names[static_cast<int>(info.param.step)];
}

INSTANTIATE_TEST_SUITE_P(Steps, WriteFileAtomicFault,
                         ::testing::Values(FaultCase{FileStep::kCreate, EACCES, "cannot create ", false},
                                           FaultCase{FileStep::kWrite, ENOSPC, "cannot write ", false},
                                           FaultCase{FileStep::kSync, EIO, "cannot write ", false},
#ifdef EDQUOT
                                           FaultCase{FileStep::kClose, EDQUOT, "cannot write ", false},
#else
                                           FaultCase{FileStep::kClose, ENOSPC, "cannot write ", false},
#endif
                                           FaultCase{FileStep::kRename, EXDEV, "", true}),
                         fault_name);

#ifndef _WIN32  // links are made with the POSIX calls
TEST(WriteFileAtomic, DoesNotFollowSymbolicLinkAtTemporaryName) {
    ScratchFolder dir;
    std::string path = dir.file("out.bin");
    std::string victim = dir.file("victim");
    write_bytes(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
    std::string error;
    EXPECT_FALSE(write_string(path, "evil", error));
    // rfind with position 0 tests whether the text starts with the prefix. The system's reason
    // after it is left open.
    EXPECT_EQ(error.rfind("cannot create " + path + ".tmp: ", 0), 0u) << error;
    EXPECT_EQ(read_bytes(victim), "keep me");
}

TEST(WriteFileAtomic, DoesNotWriteThroughAHardLinkAtTemporaryName) {
    ScratchFolder dir;
    std::string path = dir.file("out.bin");
    std::string victim = dir.file("victim");
    write_bytes(victim, "keep me");
    ASSERT_EQ(link(victim.c_str(), (path + ".tmp").c_str()), 0);
    std::string error;
    EXPECT_FALSE(write_string(path, "evil", error));
    // A hard link looks like an ordinary file when opened, so refusing symbolic links does not
    // catch it. The victim must keep its contents, so the refusal has to come before the file is
    // cut or written.
    EXPECT_EQ(error, "cannot create " + path + ".tmp: " + system_error_text(EMLINK));
    EXPECT_EQ(read_bytes(victim), "keep me");
}

#endif

TEST(WriteFileAtomic, StaleTemporaryFileIsReused) {
    ScratchFolder dir;
    std::string path = dir.file("out.bin");
    // An ordinary leftover with no second name is accepted, unlike the links above. It is longer
    // than the new contents: if it were not cut, 995 old bytes would follow "short".
    write_bytes(path + ".tmp", std::string(1000, 'g'));
    std::string error;
    ASSERT_TRUE(write_string(path, "short", error)) << error;
    EXPECT_EQ(read_bytes(path), "short");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.bin"});
}

// Writers racing on one path: every call that succeeds committed whole
// contents, and a reader never sees a mixed or cut file.
TEST(WriteFileAtomic, ConcurrentWritersNeverMixContents) {
    ScratchFolder dir;
    std::string path = dir.file("shared.bin");
    constexpr int kWriters = 4;
    constexpr int kRounds = 40;
    std::vector<std::string> contents;
    // Each writer has its own letter and its own length, from 200000 to 223757 bytes, so a mixed
    // or shortened file cannot equal any of the four.
    for (int w = 0; w < kWriters; ++w) contents.emplace_back(static_cast<size_t>(200000 + w * 7919), char('a' + w));
    std::string error;
    // The file must exist before the reader starts, since a failed read counts as a bad one.
    ASSERT_TRUE(write_string(path, contents[0], error));

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        // The library's own reader: on Windows it shares deletion, as a
        // reader must for the file to be replaced under it.
        std::vector<uint8_t> bytes;
        int err = 0;
        while (!done.load()) {
            bool whole = false;
            if (read_file_all(path, bytes, err)) {
                std::string seen(bytes.begin(), bytes.end());
                for (auto& c : contents) whole = whole || seen == c;
            }
            // Threads only count problems in atomics, and the checks run on the main thread after
            // the joins.
            if (!whole) bad_reads.fetch_add(1);
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                std::string e;
                if (!write_string(path, contents[static_cast<size_t>(w)], e)) failures.fetch_add(1);
            }
        });
    for (auto& t : writers) t.join();
    // Set only after all writers have joined, so the reader keeps checking through the last
    // replacement.
    done = true;
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(bad_reads.load(), 0);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shared.bin"});
}

// The same between two processes: the child and the parent each rewrite the
// file with their own contents.
#ifndef _WIN32  // the second writer is a forked process
TEST(WriteFileAtomic, WritersInTwoProcessesNeverMixContents) {
    ScratchFolder dir;
    std::string path = dir.file("shared.bin");
    const std::string mine(300000, 'p');
    const std::string theirs(250000, 'c');
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failed = 0;
        for (int r = 0; r < 40; ++r) {
            std::string e;
            failed += write_string(path, theirs, e) ? 0 : 1;
        }
        // Leaves the child at once, without running destructors or the rest of the test program,
        // so its copy of the scratch folder object is never destroyed. The count of at most 40
        // fits in the eight bits of an exit status.
        _exit(failed);
    }
    int failed = 0, bad = 0;
    for (int r = 0; r < 40; ++r) {
        std::string e;
        failed += write_string(path, mine, e) ? 0 : 1;
        // The parent has just written the file itself, so it exists, but the child may have
        // replaced it since. Either contents are right.
        std::string seen = read_bytes(path);
        bad += (seen == mine || seen == theirs) ? 0 : 1;
    }
    int status = 0;
    // Waits for the child first, so that no write is still under way when the folder is listed.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(bad, 0);
    std::string seen = read_bytes(path);
    EXPECT_TRUE(seen == mine || seen == theirs);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"shared.bin"});
}

#endif

TEST(ReadFileAll, ReadsWholeFileAndReportsErrors) {
    ScratchFolder dir;
    std::string path = dir.file("big");
    std::string big(200001, '\0');
    // 31 is odd, so the pattern runs through all 256 byte values, zero and line breaks included,
    // before it repeats. Any text conversion or early stop at a zero byte would show.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    write_bytes(path, big);
    // The old elements and the -1 must both be overwritten, even on success.
    std::vector<uint8_t> out{1, 2, 3};
    int err = -1;
    ASSERT_TRUE(read_file_all(path, out, err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), big);

    EXPECT_FALSE(read_file_all(dir.file("missing"), out, err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_FALSE(read_file_all(dir.path(), out, err));  // a folder opens but cannot be read
    EXPECT_EQ(err, EISDIR);
    // The buffer held 200001 bytes before the failed reads, so a failure must clear it and not
    // leave old data.
    EXPECT_TRUE(out.empty());
}

TEST(MoveFileAside, MovesOnlyTheFileThatWasRead) {
    ScratchFolder dir;
    std::string path = dir.file("h");
    write_bytes(path, "damaged");
    write_bytes(path + ".bad", "older damage");
    std::vector<uint8_t> bytes;
    int err = 0;
    FileIdentity seen;
    // The read also records which file it opened. The move compares that identity with the file
    // now at the path.
    ASSERT_TRUE(read_file_all(path, bytes, err, &seen));
    std::string error;
    ASSERT_TRUE(move_file_aside(path, path + ".bad", seen, error)) << error;
    EXPECT_EQ(read_bytes(path + ".bad"), "damaged");
    // The older ".bad" file is replaced, not kept beside the new one.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"h.bad"});

    // A file put in its place after the read is left alone.
    write_bytes(path, "damaged again");
    ASSERT_TRUE(read_file_all(path, bytes, err, &seen));
    std::string replacement;
    // An atomic write puts a new file under the same name, so the recorded identity no longer
    // matches and the move must refuse. Otherwise good contents would be set aside as damaged.
    ASSERT_TRUE(write_string(path, "good", replacement));
    EXPECT_FALSE(move_file_aside(path, path + ".bad", seen, error));
    EXPECT_EQ(error, path + " changed since it was read");
    EXPECT_EQ(read_bytes(path), "good");
    EXPECT_EQ(read_bytes(path + ".bad"), "damaged");
}

// The source does not exist, so the rename fails, and the message carries the number for that
// error, not its text.
TEST(ReplaceFile, ReportsErrorNumber) {
    ScratchFolder dir;
    std::string error;
    EXPECT_FALSE(replace_file(dir.file("a"), dir.file("b"), error));
    EXPECT_EQ(error, "cannot rename " + dir.file("a") + " to " + dir.file("b") + " (error " + std::to_string(ENOENT) +
                         ")");
}

}  // namespace
}  // namespace zt
