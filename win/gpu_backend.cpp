/*
 * Joins two views of the graphics hardware: the adapter factory supplies the list of adapters, and
 * performance counters supply their load and memory. What links them is the adapter's LUID,
 * written out as text and searched for in the counter instance names. Describe builds the entries
 * and keeps its factory, sample reads the three counters once and lets each entry pick out its own
 * instances, and the layout check asks the kept factory whether it is still current.
 */
#include "win/gpu_backend.h"

#include <algorithm>
#include <iterator>

#include "win/counter_paths.h"

namespace zt::win {

namespace {

// Writes eight digits from the highest four bits down and keeps leading zeros: 0x1A2B becomes
// 00001a2b.
void append_hex8(std::u16string& out, uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(u"0123456789abcdef"[(value >> shift) & 0xF]);
}

}  // namespace

// A high part of 0 and a low part of 0xC3F5 give "luid_0x00000000_0x0000c3f5_phys_". The signed
// high part is cast first, so a negative one is written as its two's complement digits.
std::u16string gpu_instance_prefix(const os::Luid& luid) {
    std::u16string prefix = u"luid_0x";
    append_hex8(prefix, static_cast<uint32_t>(luid.high_part));
    prefix += u"_0x";
    append_hex8(prefix, luid.low_part);
    prefix += u"_phys_";
    return prefix;
}

std::unique_ptr<GpuBackend> make_gpu_backend() { return std::make_unique<GpuBackend>(os::system_os()); }

GpuBackend::GpuBackend(os::Os& os) : query_(os) {
    engine_ = query_.add_counter(counter_paths::kGpuEngineUtilization);
    dedicated_ = query_.add_counter(counter_paths::kGpuDedicatedUsage);
    shared_ = query_.add_counter(counter_paths::kGpuSharedUsage);
    // The first tick's collection is then the query's second, so formatted
    // values can be valid from the first tick on.
    collect_counters(query_);
}

void GpuBackend::describe(Catalogue& catalogue) {
    using U = MetricUnit;
    using K = MetricKind;
    using G = MetricGroup;
    entries_.clear();
    // Cleared before anything can fail: a null factory_ is how layout_changed knows that the last
    // describe had none. In that case the entries stay empty too.
    factory_.reset();
    std::unique_ptr<os::DxgiFactory1> factory;
    if (query_.os().create_dxgi_factory1(&factory) < 0 || !factory) return;
    // The adapter count is not asked for; the first index that yields no adapter ends the loop.
    for (uint32_t index = 0;; ++index) {
        std::unique_ptr<os::DxgiAdapter1> adapter;
        if (factory->enum_adapters1(index, &adapter) < 0 || !adapter) break;
        os::AdapterDesc1 desc;
        const bool read = adapter->get_desc1(&desc) >= 0;
        adapter.reset();
        // Skipped adapters use up no number, since the key comes from entries_.size(). Hardware,
        // software, hardware in factory order become gpu.0 and gpu.1.
        if (!read || (desc.flags & os::kDxgiAdapterFlagSoftware) != 0) continue;
        // Searching within the array bounds also copes with a description that fills it without a
        // terminator.
        const char16_t* end = std::find(std::begin(desc.description), std::end(desc.description), u'\0');
        const std::string label = wide_to_utf8(desc.description, static_cast<size_t>(end - desc.description));
        const std::string base = "gpu." + std::to_string(entries_.size());
        GpuAdapterEntry entry;
        entry.prefix = gpu_instance_prefix(desc.adapter_luid);
        entry.load = add_metric(catalogue, make_os_metric_descriptor(base + ".load", label, U::Ratio, K::Value, G::Gpu,
                                                                     "", 1));
        entry.memory = add_metric(catalogue, make_os_metric_descriptor(base + ".memory", label + " memory used",
                                                                       U::Bytes, K::Value, G::Gpu, base + ".load", 0));
        entry.memory_dedicated = add_metric(
            catalogue, make_os_metric_descriptor(base + ".memory_dedicated", label + " dedicated memory", U::Bytes,
                                                 K::Value, G::Gpu, base + ".load", 0));
        entry.memory_shared = add_metric(
            catalogue, make_os_metric_descriptor(base + ".memory_shared", label + " shared memory", U::Bytes, K::Value,
                                                 G::Gpu, base + ".load", 0));
        entries_.push_back(std::move(entry));
    }
    factory_ = std::move(factory);
}

void GpuBackend::sample(SampleFrame& frame) {
    if (!collect_counters(query_)) return;
    read_counter_array(query_, engine_, false, engine_items_);
    read_counter_array(query_, dedicated_, true, dedicated_items_);
    read_counter_array(query_, shared_, true, shared_items_);
    for (const GpuAdapterEntry& entry : entries_) {
        double load = 0.0;
        if (adapter_load(entry.prefix, load)) write_metric(frame, entry.load, load);
        double dedicated = 0.0, shared = 0.0;
        // The two parts are written independently, but the sum only when both were found, so that
        // one part alone is not shown as the full memory use.
        const bool has_dedicated = sum_matching(dedicated_items_, entry.prefix, dedicated);
        const bool has_shared = sum_matching(shared_items_, entry.prefix, shared);
        if (has_dedicated) write_metric(frame, entry.memory_dedicated, dedicated);
        if (has_shared) write_metric(frame, entry.memory_shared, shared);
        if (has_dedicated && has_shared) write_metric(frame, entry.memory, dedicated + shared);
    }
}

bool GpuBackend::layout_changed() {
    // A factory stops being current once the adapter set changes after its creation, so it has to
    // be the very one describe listed the adapters with.
    if (factory_) return !factory_->is_current();
    // Describe could not make a factory: one that can be made now means a
    // describe would find the adapters.
    std::unique_ptr<os::DxgiFactory1> factory;
    return query_.os().create_dxgi_factory1(&factory) >= 0 && factory != nullptr;
}

// Looks for the prefix anywhere in the name, since an instance name may begin with other text. The
// return value tells a real sum of 0 from no instance at all.
bool GpuBackend::sum_matching(const std::vector<CounterItem>& items, std::u16string_view prefix, double& sum) {
    bool matched = false;
    sum = 0.0;
    for (const CounterItem& item : items) {
        if (std::u16string_view(item.name).find(prefix) == std::u16string_view::npos) continue;
        sum += item.value;
        matched = true;
    }
    return matched;
}

// Suppose two processes use engine 0 of the adapter at 30 and 25 percent and one uses engine 1 at
// 40. The sums are 55 and 40, so the load is 0.55.
bool GpuBackend::adapter_load(std::u16string_view prefix, double& load) {
    // Instances that differ only before the prefix (one per process on the
    // engine) add up; the engine is the name from the prefix to its
    // "_engtype_".
    engine_sums_.clear();
    // The views kept in engine_sums_ point into the names of engine_items_, so they are good only
    // until that vector is filled again; they are not used outside this call.
    for (const CounterItem& item : engine_items_) {
        std::u16string_view name(item.name);
        size_t at = name.find(prefix);
        if (at == std::u16string_view::npos) continue;
        std::u16string_view engine = name.substr(at);
        // If "_engtype_" does not occur, find returns npos and the whole rest of the name
        // identifies the engine.
        engine = engine.substr(0, engine.find(u"_engtype_"));
        auto it = std::find_if(engine_sums_.begin(), engine_sums_.end(),
                               [&](const auto& e) { return e.first == engine; });
        if (it == engine_sums_.end())
            engine_sums_.emplace_back(engine, item.value);
        else
            it->second += item.value;
    }
    if (engine_sums_.empty()) return false;
    double busiest = 0.0;
    // Engines work side by side, so their shares are not added; the sum could pass 100 percent
    // with no engine fully busy.
    for (const auto& e : engine_sums_) busiest = std::max(busiest, e.second);
    // Percent to ratio. Process shares may add up to slightly more than 100, and 103 is then held
    // at 1.
    load = std::clamp(busiest / 100.0, 0.0, 1.0);
    return true;
}

}  // namespace zt::win
