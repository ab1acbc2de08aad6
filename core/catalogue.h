// The metric catalogue: what one monitor measures at one moment. A metric's
// id is its index here, so every per-metric structure is a plain array
// indexed by id. A published catalogue never changes and is shared by
// reference count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zenthora.h"

namespace zt {

// The internal forms of the header's ZT_UNIT_*, ZT_KIND_* and ZT_GROUP_*.
enum class MetricUnit : uint32_t {
    Ratio = ZT_UNIT_RATIO,
    Bytes = ZT_UNIT_BYTES,
    BytesPerSecond = ZT_UNIT_BYTES_PER_S,
    PerSecond = ZT_UNIT_PER_S,
    Celsius = ZT_UNIT_CELSIUS,
    Rpm = ZT_UNIT_RPM,
    Hertz = ZT_UNIT_HZ,
    Watt = ZT_UNIT_WATT,
    Volt = ZT_UNIT_VOLT,
    Ampere = ZT_UNIT_AMPERE,
    WattHour = ZT_UNIT_WATT_HOUR,
    Seconds = ZT_UNIT_SECONDS,
    Count = ZT_UNIT_COUNT,
    Dbm = ZT_UNIT_DBM,
    Level = ZT_UNIT_LEVEL,
};

enum class MetricKind : uint32_t {
    Value = ZT_KIND_VALUE,        // instantaneous
    Counter = ZT_KIND_COUNTER,    // cumulative; the monitor publishes its per-second rate
    Constant = ZT_KIND_CONSTANT,  // such as the core count
};

enum class MetricGroup : uint32_t {
    System = ZT_GROUP_SYSTEM,
    Cpu = ZT_GROUP_CPU,
    CpuCore = ZT_GROUP_CPU_CORE,
    Memory = ZT_GROUP_MEMORY,
    Disk = ZT_GROUP_DISK,
    Volume = ZT_GROUP_VOLUME,
    Network = ZT_GROUP_NETWORK,
    Gpu = ZT_GROUP_GPU,
    Battery = ZT_GROUP_BATTERY,
};

// The export token of a unit ("ratio", "bytes", ..., "unknown" otherwise).
const char* metric_unit_token(MetricUnit unit) noexcept;

struct MetricDescriptor {
    std::string key;    // e.g. "disk.disk0.read"; non-empty, unique per catalogue
    std::string label;  // UTF-8 display name
    MetricUnit unit = MetricUnit::Ratio;
    MetricKind kind = MetricKind::Value;
    MetricGroup group = MetricGroup::System;
    uint32_t recorded = 1;  // bit 0: committed values go into the history
    double min = 0.0;       // expected range; both 0: open
    double max = 0.0;
    std::string parent;  // key of the metric this one belongs under; may be empty
};

inline constexpr uint32_t kNoMetric = ZT_NO_METRIC;

// Which metrics a source puts into the history.
enum class RecordedRule : uint8_t {
    kAll,           // every metric
    kNotConstants,  // all but the constants
};

// A descriptor with every field given; `recorded` follows `rule`.
MetricDescriptor make_metric_descriptor(std::string key, std::string label, MetricUnit unit, MetricKind kind,
                                        MetricGroup group, std::string parent, double min, double max,
                                        RecordedRule rule);

class Catalogue {
public:
    Catalogue() = default;

    // Appends the descriptor and returns its id. Throws ArgumentError for an
    // empty or duplicate key, leaving the catalogue unchanged.
    uint32_t add(MetricDescriptor descriptor);

    // The id of exactly this key, or kNoMetric.
    uint32_t find(std::string_view key) const noexcept;
    uint32_t find(const char* key, size_t length) const noexcept {
        return find(std::string_view(key, length));
    }

    // Fills the public record of metric `id` (id < size()).
    void info(uint32_t id, zt_metric_info& out) const noexcept;

    size_t size() const noexcept { return descriptors_.size(); }
    const MetricDescriptor& operator[](uint32_t id) const noexcept { return descriptors_[id]; }
    const std::vector<MetricDescriptor>& descriptors() const noexcept { return descriptors_; }

    uint32_t generation() const noexcept { return generation_; }
    void set_generation(uint32_t generation) noexcept { generation_ = generation; }

private:
    std::vector<MetricDescriptor> descriptors_;
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    };
    std::unordered_map<std::string, uint32_t, KeyHash, std::equal_to<>> index_;
    uint32_t generation_ = 1;
};

using CataloguePtr = std::shared_ptr<const Catalogue>;

// Device name to key part: A-Z lowered, a-z 0-9 - _ kept, every other byte
// (each byte of a multi-byte character too) becomes '_'. Same length.
std::string sanitize_key_part(const char* bytes, size_t length);
inline std::string sanitize_key_part(std::string_view bytes) {
    return sanitize_key_part(bytes.data(), bytes.size());
}

}  // namespace zt
