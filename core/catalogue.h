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

enum class MetricUnit : uint32_t {
    Ratio = 0,
    Bytes = 1,
    BytesPerSecond = 2,
    PerSecond = 3,
    Celsius = 4,
    Rpm = 5,
    Hertz = 6,
    Watt = 7,
    Volt = 8,
    Ampere = 9,
    WattHour = 10,
    Seconds = 11,
    Count = 12,
    Dbm = 13,
    Level = 14,
};

enum class MetricKind : uint32_t {
    Value = 0,     // instantaneous
    Counter = 1,   // cumulative; the monitor publishes its per-second rate
    Constant = 2,  // such as the core count
};

enum class MetricGroup : uint32_t {
    System = 0,
    Cpu = 1,
    CpuCore = 2,
    Memory = 3,
    Disk = 4,
    Volume = 5,
    Network = 6,
    Gpu = 7,
    Battery = 9,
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
