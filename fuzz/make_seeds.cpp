// Writes the seed inputs of the fuzz targets with the project's own
// writers, so the fuzzer starts from well-formed files:
//   make_seeds FOLDER  ->  FOLDER/<target>/<seed>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "core/catalogue.h"
#include "core/history_file.h"
#include "core/history_store.h"
#include "core/trace_file.h"
#include "zenthora.h"

namespace {

namespace fs = std::filesystem;

// Reports to stderr and ends the process with status 1, so callers carry on after it as if the
// step had succeeded and need no error path of their own.
void fail(const std::string& what) {
    std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
    std::exit(1);
}

// Both files go through the project's own save routine, with the access mode that replaces a file,
// so a second run into the same folder writes them again.
void write_history_seeds(const fs::path& folder) {
    zt::HistoryStore store;
    const int64_t t0 = 1767225600000;  // 2026-01-01
    // The 150 steps of 40 s span 99 min 20 s, so the points cross an hour boundary, and one-minute
    // spans hold two points and one in turn: 0 s and 40 s, then 80 s.
    for (int i = 0; i < 150; ++i) {
        const int64_t t = t0 + int64_t{i} * 40000;
        zt::HistoryStore::record(store.series("cpu.load"), t, 0.25 + 0.01 * (i % 7));
        zt::HistoryStore::record(store.series("mem.used"), t, 8.0e9 + i);
        // This key gets a point every 120 s, so every other minute has none. Its name holds
        // two-byte UTF-8 characters and its value is negative.
        if (i % 3 == 0) zt::HistoryStore::record(store.series("gpu.\xc3\xa9t\xc3\xa9"), t, -1.5);
    }
    std::string error;
    if (!zt::save_history_file(store, (folder / "three_keys").string(), zt::HistoryFileAccess::kReplace, error))
        fail(error);
    // A store without any series covers the smallest file the writer produces.
    if (!zt::save_history_file(zt::HistoryStore{}, (folder / "empty").string(), zt::HistoryFileAccess::kReplace, error))
        fail(error);
}

// The metrics argument must not exceed 5, the number of entries in kKeys; the callers pass 1, 3
// and 5.
zt::Catalogue small_catalogue(uint32_t generation, int metrics) {
    zt::Catalogue c;
    static const char* const kKeys[] = {"cpu.load", "mem.used", "net.wifi.rx", "disk.disk0.read", "battery.level"};
    for (int i = 0; i < metrics; ++i) {
        zt::MetricDescriptor d;
        d.key = kKeys[i];
        d.label = std::string("Label ") + kKeys[i];
        d.unit = static_cast<zt::MetricUnit>(i);
        d.kind = i == 2 ? zt::MetricKind::Counter : zt::MetricKind::Value;
        d.group = static_cast<zt::MetricGroup>(i + 1);
        d.max = i == 0 ? 1.0 : 0.0;
        // The parent is given by key. Metric 0 is the root and is added first, so the later ones
        // name a parent already in the catalogue.
        d.parent = i > 0 ? "cpu.load" : "";
        c.add(d);
    }
    c.set_generation(generation);
    return c;
}

// Writes one trace with two catalogues and twelve frames, and one with a catalogue and no frame.
void write_trace_seeds(const fs::path& folder) {
    zt::TraceWriter writer;
    std::string error;
    if (!writer.open((folder / "two_catalogues").string(), error)) fail(error);
    zt::SampleFrame frame;
    frame.t_ms = 1767225600000;
    for (int part = 0; part < 2; ++part) {
        // Part 0 gives generation 1 with 3 metrics, part 1 generation 2 with 5, so a reader meets
        // a change of frame width in mid-file.
        zt::Catalogue c = small_catalogue(1 + part, 3 + 2 * part);
        writer.write_catalogue(c);
        for (int tick = 0; tick < 6; ++tick) {
            // The frame is reused, so it must be sized to the current catalogue and emptied before
            // each tick; skipped ids would otherwise keep earlier samples.
            frame.reset(c.size());
            for (uint32_t id = 0; id < c.size(); ++id) {
                // For example, tick 1 skips id 2, and tick 3 skips id 0 and, in the second part,
                // id 4.
                if ((id + tick) % 4 == 3) continue;  // missing now and then
                double v = tick == 4 && id == 0 ? std::numeric_limits<double>::quiet_NaN() : 0.5 * id + tick;
                frame.set(id, v, id == 1 ? zt::kSampleReported : zt::kSampleValid);
            }
            writer.write_frame(frame);
            // Frame times run 0, 1000, 2000, 1500, 2500, 3500 ms from the start; the second part
            // goes on from 4500, as the time is not reset between parts.
            frame.t_ms += tick == 2 ? -500 : 1000;  // one step back in time
        }
    }
    writer.close();
    // The write calls above are not checked one by one; a failure during them is picked up here,
    // after closing.
    if (!writer.failure().empty()) fail(writer.failure());

    if (!writer.open((folder / "catalogue_only").string(), error)) fail(error);
    writer.write_catalogue(small_catalogue(7, 1));
    writer.close();
}

// One input of the format target before it is packed into bytes.
struct FormatSeed {
    uint32_t unit, flags;
    double value;
    uint8_t cap;
    const char* separator;  // NULL: none
};

void write_format_seeds(const fs::path& folder) {
    // The values include the extremes of each field: infinity, 1e300, a cap of 255, and unit 15,
    // one above ZT_UNIT_LEVEL.
    const FormatSeed seeds[] = {
        {ZT_UNIT_RATIO, 0, 0.4567, 64, nullptr},
        {ZT_UNIT_BYTES, ZT_FORMAT_BINARY, 1536.0, 5, ","},
        {ZT_UNIT_BYTES_PER_S, ZT_FORMAT_BITS | ZT_FORMAT_COMPACT, 1.25e9, 200, nullptr},
        {ZT_UNIT_CELSIUS, ZT_FORMAT_FAHRENHEIT, -40.0, 3, "\xc2\xb7"},
        {ZT_UNIT_SECONDS, 0, 200000.0, 255, nullptr},
        {ZT_UNIT_WATT_HOUR, 0, 1e300, 40, nullptr},
        {ZT_UNIT_DBM, 0, -0.0001, 2, nullptr},
        {ZT_UNIT_LEVEL, 0, std::numeric_limits<double>::infinity(), 1, nullptr},
        {15, 0, 1.0, 8, nullptr},
    };
    int i = 0;
    for (const FormatSeed& s : seeds) {
        // The layout is unit at 0, flags at 4, value at 8 and cap at 16, in the machine's byte
        // order. Copying field by field keeps struct padding out of the file.
        std::string bytes(17, '\0');
        std::memcpy(bytes.data(), &s.unit, 4);
        std::memcpy(bytes.data() + 4, &s.flags, 4);
        std::memcpy(bytes.data() + 8, &s.value, 8);
        bytes[16] = static_cast<char>(s.cap);
        // The separator is the rest of the file, with no length or terminator: the "," seed has 18
        // bytes, one without a separator 17.
        if (s.separator != nullptr) bytes += s.separator;
        std::FILE* f = std::fopen((folder / ("seed" + std::to_string(i++))).c_str(), "wb");
        // Closing is part of the check because buffered bytes may reach the disk only then.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
            fail("cannot write format seed");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: make_seeds FOLDER");
    const fs::path root = argv[1];
    // The folders must exist before the writers run, since fopen creates none. Missing parents are
    // made too, and existing folders are accepted.
    for (const char* target : {"history_load_fuzz", "trace_read_fuzz", "trace_replay_fuzz", "format_value_fuzz"})
        fs::create_directories(root / target);
    write_history_seeds(root / "history_load_fuzz");
    write_trace_seeds(root / "trace_read_fuzz");
    // Both trace targets take raw trace bytes, so they share the same seeds.
    write_trace_seeds(root / "trace_replay_fuzz");
    write_format_seeds(root / "format_value_fuzz");
    return 0;
}
