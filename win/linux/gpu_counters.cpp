// The Linux layer's graphics counter objects, read from the files amdgpu
// puts beside a PCI card's device; other drivers offer none, so their
// adapters have no instances. A card the kernel has put to sleep is not
// woken to be asked.
//
// Instances carry the adapter's LUID the way the adapter factory reports
// it, in lower-case hexadecimal: "luid_0x<high>_0x<low>_phys_0" for the
// memory object, the same followed by "_eng_<n>_engtype_<type>" for each
// engine. Both objects are read whole from sysfs at every collection.
#include <unistd.h>

#include <string_view>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

struct EngineFile {
    const char* file;
    std::u16string_view suffix;
};

// The busy shares amdgpu reports, each one engine.
constexpr EngineFile kEngineFiles[] = {
    {"gpu_busy_percent", u"_eng_0_engtype_3D"},
    {"vcn_busy_percent", u"_eng_1_engtype_VideoCodec"},
};

void append_hex8(std::u16string& out, uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) out.push_back(u"0123456789abcdef"[(value >> shift) & 0xF]);
}

void set_instance_prefix(std::u16string& name, const Luid& luid) {
    name.assign(u"luid_0x");
    append_hex8(name, static_cast<uint32_t>(luid.high_part));
    name.append(u"_0x");
    append_hex8(name, luid.low_part);
    name.append(u"_phys_0");
}

// An unsigned decimal attribute, clamped into the counter's signed range.
bool read_attribute(std::string& path, size_t dir_length, const char* file, std::string& text, int64_t& value) {
    path.resize(dir_length);
    path.append(file);
    uint64_t v = 0;
    if (!read_line_file(path, text) || !parse_u64(text, v)) return false;
    value = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    return true;
}

}  // namespace

bool read_gpu_counter_objects(const LinuxRoots& roots, bool engines, bool memory,
                              std::vector<CounterInstance>& engine_out, std::vector<CounterInstance>& memory_out) {
    thread_local std::vector<DrmCard> cards;
    thread_local std::string path, text;
    if (!list_drm_cards(roots, cards)) return false;  // once for both objects
    size_t engine_count = 0, memory_count = 0;
    auto next = [](std::vector<CounterInstance>& out, size_t& count) -> CounterInstance& {
        if (count == out.size()) out.emplace_back();
        CounterInstance& instance = out[count++];
        instance.values = {};
        return instance;
    };
    for (const DrmCard& card : cards) {
        if (!card.pci) continue;
        path.assign(roots.sys).append("/class/drm/").append(card.name).append("/device/");
        const size_t dir_length = path.size();
        if (engines) {
            // Reading a busy share wakes a runtime-suspended card; a
            // suspended card is idle, so its engines read 0 unread.
            path.append("power/runtime_status");
            const bool suspended = read_line_file(path, text) && text == "suspended";
            for (const EngineFile& engine : kEngineFiles) {
                int64_t busy = 0;
                if (suspended) {
                    path.resize(dir_length);
                    path.append(engine.file);
                    if (::access(path.c_str(), R_OK) != 0) continue;
                } else if (!read_attribute(path, dir_length, engine.file, text, busy)) {
                    continue;
                }
                CounterInstance& instance = next(engine_out, engine_count);
                set_instance_prefix(instance.name, card.luid);
                instance.name.append(engine.suffix);
                instance.values[kGpuEngineUtilization] = busy;
            }
        }
        if (memory) {
            int64_t dedicated = 0, shared = 0;
            if (!read_attribute(path, dir_length, "mem_info_vram_used", text, dedicated) ||
                !read_attribute(path, dir_length, "mem_info_gtt_used", text, shared))
                continue;
            CounterInstance& instance = next(memory_out, memory_count);
            set_instance_prefix(instance.name, card.luid);
            instance.values[kGpuDedicatedUsage] = dedicated;
            instance.values[kGpuSharedUsage] = shared;
        }
    }
    engine_out.resize(engine_count);
    memory_out.resize(memory_count);
    return true;
}

}  // namespace zt::win::os
