// A child process saves a monitor's history and exports it, over and over,
// to the same paths, and is killed with SIGKILL at a random moment; this
// repeats. After every kill each file at a target path is either not there
// yet or whole: the history loads with every block, the exports parse with
// every series and point. The history never goes back to a save older than
// the last one the child saw succeed (its header's save sequence says
// which). Kills are paced by the saves the child reports, not by the clock
// alone: on a loaded machine one save may outlast any fixed delay.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/fake_backend.h"
#include "core/history_file.h"
#include "scratch_folder.h"
#include "zenthora.h"

namespace {

constexpr int kKills = 30;
constexpr uint64_t kSeed = 11;
// Below the simulated machine's first hot-plug (sample 120), so every child
// exports one fixed set of metrics, each with one point per tick.
constexpr int kTicks = 100;
constexpr uint64_t kReady = ~uint64_t{0};
constexpr int kReportTimeoutMs = 60000;

struct Paths {
    std::string history, csv, json;
};

zt_monitor* make_step_monitor(const char* history_path);
std::vector<int32_t> all_ids(zt_monitor* m);

// The child: never returns. Reports kReady, then the save sequence of every
// history save that succeeded.
[[noreturn]] void run_child(const Paths& paths, int report_fd) {
    zt_init_options init{};
    init.abi_version = ZT_ABI_VERSION;
    init.log_level = ZT_LOG_ERROR;
    if (zt_init(&init) != ZT_OK) _exit(10);
    zt_monitor* m = make_step_monitor(paths.history.c_str());
    if (m == nullptr) _exit(11);
    const std::vector<int32_t> ids = all_ids(m);
    const auto count = static_cast<int32_t>(ids.size());
    if (write(report_fd, &kReady, sizeof kReady) != sizeof kReady) _exit(12);

    zt_monitor_status status;
    for (int round = 0;; ++round) {
        if (round < kTicks && zt_monitor_poll(m, &status) != 1) _exit(13);
        if (zt_history_flush(m) != ZT_OK) _exit(14);
        uint8_t header[24];
        FILE* f = std::fopen(paths.history.c_str(), "rb");
        if (f == nullptr || std::fread(header, 1, sizeof header, f) != sizeof header) _exit(15);
        std::fclose(f);
        uint64_t sequence;
        std::memcpy(&sequence, header + 16, 8);  // little-endian, as is this host
        if (write(report_fd, &sequence, sizeof sequence) != sizeof sequence) _exit(16);
        for (uint32_t format : {ZT_EXPORT_CSV, ZT_EXPORT_JSON}) {
            const std::string& path = format == ZT_EXPORT_CSV ? paths.csv : paths.json;
            if (zt_export(m, ids.data(), count, ZT_TIER_RING, INT64_MIN, INT64_MAX, format, path.c_str()) != ZT_OK)
                _exit(17);
        }
    }
}

// Reads whole 8-byte reports until the child's end closes; -1 on timeout.
bool read_report(int fd, uint64_t& value, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    return read(fd, &value, sizeof value) == sizeof value;
}

uint64_t header_sequence(const std::string& bytes) {
    uint64_t sequence = 0;
    for (int i = 7; i >= 0; --i) sequence = sequence << 8 | static_cast<uint8_t>(bytes[16 + i]);
    return sequence;
}

// A CSV export whole: the header, then lines of nine fields each ending in
// CR LF, each of a metric in the catalogue.
void expect_whole_csv(const std::string& text, const zt::Catalogue& catalogue) {
    const std::string header = "key,label,unit,t_unix_ms,time_utc,min,max,mean,last\r\n";
    ASSERT_EQ(text.compare(0, header.size(), header), 0) << "bad CSV header";
    ASSERT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) << "CSV cut inside a line";
    size_t at = header.size();
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end - at);
        at = end + 2;
        size_t fields = 1;
        bool quoted = false;
        for (char c : line) {
            if (c == '"') quoted = !quoted;
            if (c == ',' && !quoted) ++fields;
        }
        ASSERT_EQ(fields, 9u) << line;
        ASSERT_NE(catalogue.find(line.substr(0, line.find(','))), zt::kNoMetric) << line;
    }
}

void expect_whole_json(const std::string& text, size_t metrics) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        FAIL() << "JSON export does not parse: " << e.what();
    }
    ASSERT_EQ(doc["format"], "zenthora-export");
    ASSERT_EQ(doc["series"].size(), metrics);
}

zt_monitor* make_step_monitor(const char* history_path) {
    zt_monitor_options o{};
    o.size = sizeof o;
    o.backend = ZT_BACKEND_FAKE;  // step mode: a tick per poll
    o.history_path = history_path;
    o.seed = kSeed;
    return zt_monitor_create(&o);
}

std::vector<int32_t> all_ids(zt_monitor* m) {
    std::vector<int32_t> ids(static_cast<size_t>(zt_monitor_metrics(m, nullptr, 0)));
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i);
    return ids;
}

// Every export a child can write, one per tick count, for each format: a
// file at a target path must be one of these, byte for byte.
void reference_exports(const std::string& scratch, std::set<std::string>& csv, std::set<std::string>& json) {
    ASSERT_EQ(zt_init(nullptr), ZT_OK);
    zt_monitor* m = make_step_monitor(nullptr);
    ASSERT_NE(m, nullptr);
    std::vector<int32_t> ids = all_ids(m);
    zt_monitor_status status;
    for (int tick = 0; tick < kTicks; ++tick) {
        ASSERT_EQ(zt_monitor_poll(m, &status), 1);
        for (uint32_t format : {ZT_EXPORT_CSV, ZT_EXPORT_JSON}) {
            ASSERT_EQ(zt_export(m, ids.data(), static_cast<int32_t>(ids.size()), ZT_TIER_RING, INT64_MIN, INT64_MAX,
                                format, scratch.c_str()),
                      ZT_OK);
            (format == ZT_EXPORT_CSV ? csv : json).insert(zt::test::read_bytes(scratch));
        }
    }
    zt_monitor_free(m);
    zt_shutdown();  // each child initialises the library afresh
}

TEST(CrashConsistency, KilledWritersLeaveWholeFilesAndNeverGoBack) {
    zt::test::ScratchFolder folder;
    const Paths paths{folder.file("history.zth"), folder.file("export.csv"), folder.file("export.json")};
    zt::Catalogue catalogue;
    zt::FakeBackend(kSeed).describe(catalogue);
    const size_t metrics = catalogue.size();
    std::set<std::string> csv_refs, json_refs;
    reference_exports(folder.file("reference"), csv_refs, json_refs);
    if (HasFatalFailure()) return;

    std::mt19937 random(20261227);
    std::uniform_int_distribution<int> delay_us(0, 60000);
    uint64_t reported = 0;  // the newest save a child saw succeed
    uint64_t seen = 0;      // the newest sequence found on disk

    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            run_child(paths, fds[1]);
        }
        close(fds[1]);
        SCOPED_TRACE("kill " + std::to_string(kill_no));
        // Every third kill may land before the first save; the others wait
        // for one or two, so kills land among the saves however slow they
        // are. Then a random moment inside the writes that follow.
        const int saves = kill_no % 3;
        const uint64_t before = reported;
        uint64_t value = 0;
        const bool started = read_report(fds[0], value, kReportTimeoutMs) && value == kReady;
        int saved = 0;
        while (started && saved < saves && read_report(fds[0], value, kReportTimeoutMs)) {
            reported = std::max(reported, value);
            ++saved;
        }
        if (started && saved == saves) usleep(static_cast<useconds_t>(delay_us(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "child ended by itself with status " << WEXITSTATUS(status);
        ASSERT_TRUE(started) << "child did not start";
        ASSERT_EQ(saved, saves) << "child stopped saving";
        while (read_report(fds[0], value, 0)) reported = std::max(reported, value);
        close(fds[0]);
        if (saves > 0) {
            ASSERT_GT(reported, before) << "a new writer's save did not go past the last one reported";
        }

        if (!std::filesystem::exists(paths.history)) {
            ASSERT_EQ(reported, 0u) << "a reported save is gone";
        } else {
            zt::HistoryStore store;
            std::string error;
            zt::HistoryFileAccess access;
            ASSERT_EQ(zt::load_history_file(store, paths.history, error, access), zt::kHistoryLoaded) << error;
            const uint64_t sequence = header_sequence(zt::test::read_bytes(paths.history));
            ASSERT_GE(sequence, reported) << "history went back past a reported save";
            ASSERT_GE(sequence, seen) << "history went back";
            seen = sequence;
        }
        if (std::filesystem::exists(paths.csv)) {
            std::string csv = zt::test::read_bytes(paths.csv);
            expect_whole_csv(csv, catalogue);
            EXPECT_TRUE(csv_refs.count(csv)) << "the CSV export is not one a writer wrote";
        }
        if (std::filesystem::exists(paths.json)) {
            std::string json = zt::test::read_bytes(paths.json);
            expect_whole_json(json, metrics);
            EXPECT_TRUE(json_refs.count(json)) << "the JSON export is not one a writer wrote";
        }
        if (HasFatalFailure()) return;
    }
}

}  // namespace
