// The replay source: a recorded trace handed back to a monitor one frame per
// tick, with the recorded times, as if the recorded machine were sampled.
//
// Pacing is the monitor's: it calls sample() once per tick, whether its
// sampler thread runs at the sample period divided by the replay speed or
// the host steps it with polls. Every frame carries its recorded time.
//
//   construction --describe (takes the first catalogue)--> replaying
//   replaying --sample--> one recorded frame per call
//   replaying --a catalogue record ahead--> layout_changed() true; the next
//             describe takes it and frames of the new layout follow
//   end of file or a damaged record --> held for good: every sample repeats
//             the last frame and its time with status 1
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/backend.h"
#include "core/trace_file.h"

namespace zt {

// Highest generation describe() gives a catalogue. A trace's recorded
// generations are arbitrary numbers; capping them leaves the monitor room to
// raise each rebuilt catalogue's generation by one without ever wrapping (a
// trace cannot hold 2^31 catalogue records: each takes at least 11 bytes and
// the whole file is in memory).
inline constexpr uint32_t kTraceMaxGeneration = 0x7FFFFFFF;

class TraceBackend final : public Backend {
public:
    // Opens the trace and reads its first record. Never throws for a bad
    // file: error() then says why ("PATH: ..." or "cannot open PATH: ...").
    explicit TraceBackend(const std::string& path);

    const char* name() const override { return "trace"; }

    // Takes a catalogue record that is waiting, then registers the metrics
    // of the catalogue in force (in recorded order, ids from the catalogue's
    // current size on) and gives the catalogue the recorded generation,
    // kept within 1 .. kTraceMaxGeneration.
    void describe(Catalogue& catalogue) override;

    // Writes the next recorded frame (values, statuses and time) into the
    // ids registered by the last describe; after the end holds the last
    // frame with status 1; before any frame of the catalogue in force leaves
    // the frame as reset. Ids outside the frame are skipped.
    void sample(SampleFrame& frame) override;

    // True exactly when the record waiting is a catalogue record.
    bool layout_changed() override;

    // Empty unless construction failed.
    const std::string& error() const noexcept { return error_; }

private:
    void read_ahead() { has_pending_ = reader_.next(pending_); }
    void copy_into(SampleFrame& frame, bool held) const;

    TraceReader reader_;
    TraceRecord pending_;  // read ahead, not yet consumed
    bool has_pending_ = false;
    Catalogue catalogue_;  // the recorded catalogue in force
    uint32_t first_id_ = 0;
    int64_t last_t_ms_ = 0;
    std::vector<double> last_values_;
    std::vector<uint8_t> last_status_;
    bool has_frame_ = false;  // a frame was consumed since catalogue_ was taken
    std::string error_;
};

}  // namespace zt
