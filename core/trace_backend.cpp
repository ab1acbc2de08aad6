/*
 * Replays a trace by keeping one record read ahead in pending_. describe consumes a waiting
 * catalogue and sample a waiting frame, and each then reads the next record. sample never steps
 * over a catalogue: until describe takes it, the last frame is repeated as held.
 */
#include "core/trace_backend.h"

#include <algorithm>

namespace zt {

TraceBackend::TraceBackend(const std::string& path) {
    if (!reader_.open(path, error_)) return;
    read_ahead();
    if (!has_pending_ && !reader_.error().empty()) {
        error_ = reader_.error();
    } else if (!has_pending_ || pending_.type != TraceRecordType::Catalogue) {
        error_ = path + ": the trace does not start with a catalogue";
        // Dropping the record leaves a failed backend inert: sample writes nothing and
        // layout_changed stays false.
        has_pending_ = false;
    }
}

bool TraceBackend::layout_changed() {
    return has_pending_ && pending_.type == TraceRecordType::Catalogue;
}

void TraceBackend::describe(Catalogue& catalogue) {
    if (layout_changed()) {
        catalogue_ = std::move(pending_.catalogue);
        // Values of the old layout must not be repeated under the new ids.
        has_frame_ = false;
        read_ahead();
    }
    first_id_ = static_cast<uint32_t>(catalogue.size());
    for (const MetricDescriptor& d : catalogue_.descriptors()) catalogue.add(d);
    // Never 0 (a fresh catalogue's own 1 stands), never near the top.
    if (catalogue_.generation() != 0) catalogue.set_generation(std::min(catalogue_.generation(), kTraceMaxGeneration));
}

void TraceBackend::copy_into(SampleFrame& frame, bool held) const {
    const size_t n = std::min(catalogue_.size(), last_values_.size());
    const size_t room = std::min(frame.values.size(), frame.status.size());
    for (size_t i = 0; i < n; ++i) {
        size_t id = size_t{first_id_} + i;
        // With first_id_ 3 and room for 5, recorded metrics 0 and 1 land in ids 3 and 4 and the
        // rest are skipped.
        if (id >= room) break;
        frame.values[id] = last_values_[i];
        frame.status[id] = held ? uint8_t{kSampleHeld} : last_status_[i];
    }
    frame.t_ms = last_t_ms_;
}

void TraceBackend::sample(SampleFrame& frame) {
    if (has_pending_ && pending_.type == TraceRecordType::Frame) {
        // Swapped, not copied: the record keeps the old buffers for the next
        // read, so a steady replay allocates nothing.
        last_t_ms_ = pending_.t_ms;
        last_values_.swap(pending_.values);
        last_status_.swap(pending_.status);
        has_frame_ = true;
        // Must follow the swaps, since it overwrites pending_. Reading now also lets
        // layout_changed announce a new catalogue before the next tick.
        read_ahead();
        copy_into(frame, false);
    } else if (has_frame_) {
        copy_into(frame, true);
    }
}

}  // namespace zt
