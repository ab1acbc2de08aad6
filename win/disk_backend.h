// The physical-disk source: bytes read and written and read and write
// operations of every physical disk, and bytes read and written over all
// disks, as cumulative counters (the monitor turns them into rates).
//
// The disks are the instances of the read-bytes counter at describe time,
// keyed by the instance name up to its first blank (the disk number); the
// other three counters are matched to them by name when sampling. The set
// stays fixed between describes: layout_changed tells when it moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/backend.h"
#include "win/counter_query.h"
#include "win/os.h"
#include "win/os_backend.h"

namespace zt::win {

// One physical disk of the last describe.
struct DiskEntry {
    std::u16string name;  // the whole counter instance name
    int32_t read = kNoId;
    int32_t write = kNoId;
    int32_t read_ops = kNoId;
    int32_t write_ops = kNoId;
};

class DiskBackend final : public Backend {
public:
    // Opens the counter query and its four counters and collects once.
    explicit DiskBackend(os::Os& os);

    const char* name() const override { return "disks"; }
    void describe(Catalogue& catalogue) override;
    void sample(SampleFrame& frame) override;
    bool layout_changed() override;

private:
    // Writes one counter's instances into `field` of the matching entries,
    // and its "_Total" into `total_id` (kNoId: ignored).
    void apply_counter(SampleFrame& frame, os::PdhCounter counter, int32_t DiskEntry::*field, int32_t total_id);

    CounterQuery query_;
    os::PdhCounter read_bytes_ = os::PdhCounter::null;
    os::PdhCounter write_bytes_ = os::PdhCounter::null;
    os::PdhCounter reads_ = os::PdhCounter::null;
    os::PdhCounter writes_ = os::PdhCounter::null;
    std::vector<DiskEntry> entries_;
    int32_t read_id_ = kNoId;
    int32_t write_id_ = kNoId;
    std::vector<CounterItem> items_;  // reused by every read
};

std::unique_ptr<DiskBackend> make_disk_backend();

}  // namespace zt::win
