/*
 * Registers metrics and answers lookups by key or id. add uses a descriptor's position in the
 * vector as its id and enters it in the key index, so info can reach a descriptor directly by id.
 * A parent is stored as a key and looked up only when info runs, so it may be registered after its
 * child.
 */
#include "core/catalogue.h"

#include <cstring>

#include "core/errors.h"
#include "core/utf8.h"

namespace zt {

const char* metric_unit_token(MetricUnit unit) noexcept {
    static constexpr const char* kTokens[] = {
        "ratio", "bytes", "bytes_per_s", "per_s", "celsius", "rpm",   "hz",   "watt",
        "volt",  "ampere", "watt_hour",  "seconds", "count", "dbm", "level",
    };
    auto i = static_cast<uint32_t>(unit);
    // The tokens stand in the order of the enum's values; a value past the table, or a negative
    // one made large by the cast, gives "unknown".
    return i < std::size(kTokens) ? kTokens[i] : "unknown";
}

uint32_t Catalogue::add(MetricDescriptor descriptor) {
    if (descriptor.key.empty()) throw ArgumentError("metric key is empty");
    if (index_.find(descriptor.key) != index_.end()) throw ArgumentError("duplicate metric key " + descriptor.key);
    auto id = static_cast<uint32_t>(descriptors_.size());
    // Make room first so the append below cannot fail after the insert; grow
    // geometrically, since reserving one more slot per add copies every time.
    if (descriptors_.size() == descriptors_.capacity()) descriptors_.reserve(descriptors_.size() * 2 + 8);
    // If this throws, descriptors_ has gained no element and the id is not used up.
    index_.emplace(descriptor.key, id);
    descriptors_.push_back(std::move(descriptor));
    return id;
}

uint32_t Catalogue::find(std::string_view key) const noexcept {
    if (key.empty()) return kNoMetric;
    auto it = index_.find(key);
    return it == index_.end() ? kNoMetric : it->second;
}

// The id must be below the number of registered metrics, as it indexes the vector unchecked.
void Catalogue::info(uint32_t id, zt_metric_info& out) const noexcept {
    std::memset(&out, 0, sizeof out);
    const MetricDescriptor& d = descriptors_[id];
    out.id = id;
    // A parent key that is not registered gives kNoMetric too, just like no parent.
    out.parent_id = d.parent.empty() ? kNoMetric : find(d.parent);
    copy_utf8_truncated(d.key.data(), d.key.size(), out.key, sizeof out.key);
    copy_utf8_truncated(d.label.data(), d.label.size(), out.label, sizeof out.label);
    out.unit = static_cast<uint16_t>(d.unit);
    out.kind = static_cast<uint16_t>(d.kind);
    out.group = static_cast<uint16_t>(d.group);
    out.recorded = d.recorded;
    out.min = d.min;
    out.max = d.max;
}

std::string sanitize_key_part(const char* bytes, size_t length) {
    std::string out(bytes, length);
    for (char& c : out) {
        // Works byte by byte and keeps the length: "Disk 0/A" becomes "disk_0_a", and a two-byte
        // UTF-8 letter becomes "__". Different names can therefore end up equal, and add refuses a
        // duplicate key.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) c = '_';
    }
    return out;
}

MetricDescriptor make_metric_descriptor(std::string key, std::string label, MetricUnit unit, MetricKind kind,
                                        MetricGroup group, std::string parent, double min, double max,
                                        RecordedRule rule) {
    MetricDescriptor d;
    d.key = std::move(key);
    d.label = std::move(label);
    d.unit = unit;
    d.kind = kind;
    d.group = group;
    // Gives 0 only for a constant under kNotConstants; otherwise the metric is marked as recorded.
    d.recorded = rule == RecordedRule::kNotConstants && kind == MetricKind::Constant ? 0 : 1;
    d.min = min;
    d.max = max;
    d.parent = std::move(parent);
    return d;
}

}  // namespace zt
