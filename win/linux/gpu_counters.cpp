// The Linux layer's graphics counter objects, read from the files amdgpu
// puts beside a PCI card's device; other drivers offer none, so their
// adapters have no instances. A card the kernel has put to sleep is not
// woken to be asked.
//
// Instances carry the adapter's LUID the way the adapter factory reports
// it, in lower-case hexadecimal: "luid_0x<high>_0x<low>_phys_0" for the
// memory object, the same followed by "_eng_<n>_engtype_<type>" for each
// engine. Both objects are read whole from sysfs at every collection, but
// for the files a card lacks (another driver's card has none of them),
// which the layer's DrmMemo remembers until the next layout check.
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

struct EngineFile {
    const char* file;
    std::u16string_view suffix;
    unsigned memo_bit;
};

// The bits of the counter files in a card's DrmMemo entry.
constexpr unsigned kRuntimeStatusBit = 0;
constexpr unsigned kVramUsedBit = 1;
constexpr unsigned kGttUsedBit = 2;

// The busy shares amdgpu reports, each one engine.
constexpr EngineFile kEngineFiles[] = {
    {"gpu_busy_percent", u"_eng_0_engtype_3D", 3},
    {"vcn_busy_percent", u"_eng_1_engtype_VideoCodec", 4},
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

// One card's counter files: each read unless the memo has it missing, and
// noted there when it turns out to be.
struct CardFiles {
    DrmMemo& memo;
    uint32_t card;
    std::string& path;  // the card's device folder, then the file
    size_t dir_length;
    std::string& text;

    // The first line of `file` into text; false when missing or unreadable.
    bool read(const char* file, unsigned bit) {
        if (memo.file_absent(card, bit)) return false;
        path.resize(dir_length);
        path.append(file);
        if (read_line_file(path, text)) return true;
        if (thread_error() == kErrorFileNotFound) memo.set_file_absent(card, bit);
        return false;
    }

    // Whether `file` could be read, without reading it.
    bool readable(const char* file, unsigned bit) {
        if (memo.file_absent(card, bit)) return false;
        path.resize(dir_length);
        path.append(file);
        if (::access(path.c_str(), R_OK) == 0) return true;
        if (errno == ENOENT) memo.set_file_absent(card, bit);
        return false;
    }

    // An unsigned decimal attribute, clamped into the counter's signed range.
    bool read_number(const char* file, unsigned bit, int64_t& value) {
        uint64_t v = 0;
        if (!read(file, bit) || !parse_u64(text, v)) return false;
        value = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
        return true;
    }
};

}  // namespace

bool read_gpu_counter_objects(const LinuxRoots& roots, DrmMemo& memo, bool engines, bool memory,
                              std::vector<CounterInstance>& engine_out, std::vector<CounterInstance>& memory_out) {
    thread_local std::vector<DrmCard> cards;
    thread_local std::string path, text;
    bool absent = false;
    if (memo.folder_absent()) {
        cards.clear();
    } else {
        if (!list_drm_cards(roots, cards, &absent)) return false;  // once for both objects
        if (absent) memo.set_folder_absent();
    }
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
        CardFiles files{memo, card.number, path, path.size(), text};
        if (engines) {
            // Reading a busy share wakes a runtime-suspended card; a
            // suspended card is idle, so its engines read 0 unread.
            const bool suspended = files.read("power/runtime_status", kRuntimeStatusBit) && text == "suspended";
            for (const EngineFile& engine : kEngineFiles) {
                int64_t busy = 0;
                if (suspended ? !files.readable(engine.file, engine.memo_bit)
                              : !files.read_number(engine.file, engine.memo_bit, busy))
                    continue;
                CounterInstance& instance = next(engine_out, engine_count);
                set_instance_prefix(instance.name, card.luid);
                instance.name.append(engine.suffix);
                instance.values[kGpuEngineUtilization] = busy;
            }
        }
        if (memory) {
            int64_t dedicated = 0, shared = 0;
            if (!files.read_number("mem_info_vram_used", kVramUsedBit, dedicated) ||
                !files.read_number("mem_info_gtt_used", kGttUsedBit, shared))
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
