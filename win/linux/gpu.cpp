// The Linux layer's graphics adapters: the DRM cards of /sys/class/drm.
//
// A card whose device is a PCI function is a hardware adapter; its LUID is
// the PCI location, which is also how its counter instances are named. A
// card without one (a virtual card such as vkms or vgem) has nothing to be
// found by and is listed as a software adapter. A factory reads every
// card's description when it is made and stays current while the set of
// cards (names and devices) is unchanged. Making a factory and asking
// whether it is current are the layout checks that renew the layer's
// DrmMemo.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "win/linux/linux_os.h"

namespace zt::win::os {

namespace {

// "card" followed by decimal digits only.
bool parse_card_number(std::string_view name, uint32_t& number) {
    constexpr std::string_view kCard = "card";
    if (name.size() <= kCard.size() || name.substr(0, kCard.size()) != kCard) return false;
    std::string_view digits = name.substr(kCard.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return ec == std::errc() && ptr == digits.data() + digits.size();
}

bool parse_hex(std::string_view text, size_t min_digits, size_t max_digits, uint32_t& value) {
    if (text.size() < min_digits || text.size() > max_digits) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// A PCI function's name, "DDDD:BB:DD.F" (domain, bus, device, function).
bool parse_pci_location(std::string_view text, Luid& luid) {
    size_t first = text.find(':');
    size_t second = text.find(':', first == std::string_view::npos ? first : first + 1);
    size_t dot = text.find('.', second == std::string_view::npos ? second : second + 1);
    if (dot == std::string_view::npos) return false;
    uint32_t domain = 0, bus = 0, device = 0, function = 0;
    if (!parse_hex(text.substr(0, first), 4, 8, domain) ||
        !parse_hex(text.substr(first + 1, second - first - 1), 2, 2, bus) ||
        !parse_hex(text.substr(second + 1, dot - second - 1), 2, 2, device) ||
        !parse_hex(text.substr(dot + 1), 1, 1, function) || device > 31 || function > 7)
        return false;
    luid.high_part = static_cast<int32_t>(domain);
    luid.low_part = bus << 8 | device << 3 | function;
    return true;
}

std::string_view base_name(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A sysfs attribute in hexadecimal ("0x1002"); 0 when unreadable.
uint32_t read_hex_attribute(const std::string& path) {
    std::string text;
    uint32_t value = 0;
    if (!read_line_file(path, text)) return 0;
    std::string_view v(text);
    if (v.substr(0, 2) == "0x") v.remove_prefix(2);
    return parse_hex(v, 1, 8, value) ? value : 0;
}

uint64_t read_u64_attribute(const std::string& path) {
    std::string text;
    uint64_t value = 0;
    return read_line_file(path, text) && parse_u64(text, value) ? value : 0;
}

void append_hex4(std::string& out, uint32_t value) {
    char digits[8];
    auto [ptr, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    out.append(static_cast<size_t>(4 - std::min<ptrdiff_t>(4, ptr - digits)), '0').append(digits, ptr);
}

// The UTF-16 form of `text`, cut to what the description field holds
// without splitting a surrogate pair.
void set_description(AdapterDesc1& desc, std::string_view text) {
    std::u16string wide = utf8_bytes_to_utf16(text);
    size_t n = std::min(wide.size(), std::size(desc.description) - 1);
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
    std::fill(std::begin(desc.description), std::end(desc.description), u'\0');
    std::copy_n(wide.begin(), n, desc.description);
}

// The adapter description of a card: its PCI identity, its memory sizes
// where the driver tells them, and a name (the product name when the
// driver gives one, else the driver and the PCI ids).
AdapterDesc1 describe_card(const LinuxRoots& roots, const DrmCard& card) {
    AdapterDesc1 desc;
    const std::string dir = roots.sys + "/class/drm/" + card.name + "/device/";
    char driver[PATH_MAX];
    ssize_t n = ::readlink((dir + "driver").c_str(), driver, sizeof driver);
    std::string driver_name = n > 0 && static_cast<size_t>(n) < sizeof driver
                                  ? std::string(base_name(std::string_view(driver, static_cast<size_t>(n))))
                                  : std::string();
    desc.adapter_luid = card.luid;
    if (!card.pci) {
        desc.flags = kDxgiAdapterFlagSoftware;
        set_description(desc, driver_name.empty() ? card.name : driver_name);
        return desc;
    }
    desc.vendor_id = read_hex_attribute(dir + "vendor");
    desc.device_id = read_hex_attribute(dir + "device");
    desc.sub_sys_id = read_hex_attribute(dir + "subsystem_device") << 16 | read_hex_attribute(dir + "subsystem_vendor");
    desc.revision = read_hex_attribute(dir + "revision");
    desc.dedicated_video_memory = read_u64_attribute(dir + "mem_info_vram_total");
    desc.shared_system_memory = read_u64_attribute(dir + "mem_info_gtt_total");
    std::string name;
    if (read_line_file(dir + "product_name", name)) {
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.pop_back();
        name.erase(0, name.find_first_not_of(" \t"));
    }
    if (name.empty()) {
        if (!driver_name.empty()) name = driver_name + " ";
        append_hex4(name, desc.vendor_id);
        name.push_back(':');
        append_hex4(name, desc.device_id);
    }
    set_description(desc, name);
    return desc;
}

bool same_cards(const std::vector<DrmCard>& a, const std::vector<DrmCard>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const DrmCard& x, const DrmCard& y) { return x.name == y.name && x.device == y.device; });
}

class LinuxAdapter final : public DxgiAdapter1 {
public:
    explicit LinuxAdapter(const AdapterDesc1& desc) : desc_(desc) {}
    HResult get_desc1(AdapterDesc1* desc) override {
        if (!desc) return kEInvalidArg;
        *desc = desc_;
        return kSOk;
    }

private:
    AdapterDesc1 desc_;
};

class LinuxFactory final : public DxgiFactory1 {
public:
    LinuxFactory(LinuxRoots roots, std::shared_ptr<DrmMemo> memo, std::vector<DrmCard> cards)
        : roots_(std::move(roots)), memo_(std::move(memo)), cards_(std::move(cards)) {
        for (const DrmCard& card : cards_) adapters_.push_back(describe_card(roots_, card));
    }
    HResult enum_adapters1(uint32_t index, std::unique_ptr<DxgiAdapter1>* adapter) override {
        if (!adapter) return kEInvalidArg;
        adapter->reset();
        if (index >= adapters_.size()) return kDxgiErrorNotFound;
        *adapter = std::make_unique<LinuxAdapter>(adapters_[index]);
        return kSOk;
    }
    bool is_current() override {
        bool absent = false;
        if (!list_drm_cards(roots_, now_, &absent)) return false;
        memo_->checked(absent);
        return same_cards(cards_, now_);
    }

private:
    LinuxRoots roots_;
    std::shared_ptr<DrmMemo> memo_;
    std::vector<DrmCard> cards_;  // as the factory was made
    std::vector<AdapterDesc1> adapters_;
    std::vector<DrmCard> now_;  // reused by every check
};

}  // namespace

void DrmMemo::checked(bool folder_absent) noexcept {
    folder_absent_.store(folder_absent, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    cards_.clear();
}

bool DrmMemo::file_absent(uint32_t number, unsigned file) const noexcept {
    std::lock_guard lock(mutex_);
    for (const CardFiles& card : cards_)
        if (card.number == number) return (card.absent >> file) & 1u;
    return false;
}

void DrmMemo::set_file_absent(uint32_t number, unsigned file) {
    std::lock_guard lock(mutex_);
    for (CardFiles& card : cards_)
        if (card.number == number) {
            card.absent = static_cast<uint8_t>(card.absent | 1u << file);
            return;
        }
    cards_.push_back({number, static_cast<uint8_t>(1u << file)});
}

bool list_drm_cards(const LinuxRoots& roots, std::vector<DrmCard>& out, bool* absent) {
    // Read with getdents64 into a stack buffer: this runs on every counter
    // collection and must not allocate once the strings have grown.
    thread_local std::string path;
    path.assign(roots.sys).append("/class/drm");
    if (absent) *absent = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        out.clear();
        if (error == ENOENT || error == ENOTDIR) {
            if (absent) *absent = true;
            return true;
        }
        set_thread_error(error_from_errno(error));
        return false;
    }
    const size_t dir_length = path.size();
    size_t count = 0;
    alignas(8) char buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (size_t at = 0; at + offsetof(dirent64, d_name) < static_cast<size_t>(got);) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + offsetof(dirent64, d_reclen), sizeof length);
            if (length == 0) break;
            const char* name = buffer + at + offsetof(dirent64, d_name);
            at += length;
            uint32_t number = 0;
            if (!parse_card_number(name, number)) continue;
            if (count == out.size()) out.emplace_back();
            DrmCard& card = out[count++];
            card.number = number;
            card.name.assign(name);
            path.resize(dir_length);
            path.append("/").append(name).append("/device");
            char target[PATH_MAX];
            ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            if (n < 0 || static_cast<size_t>(n) >= sizeof target) n = 0;
            card.device.assign(target, static_cast<size_t>(n));
            card.luid = {};
            card.pci = parse_pci_location(base_name(card.device), card.luid);
        }
    }
    ::close(fd);
    if (!ok) {
        out.clear();
        set_thread_error(kErrorAccessDenied);
        return false;
    }
    out.resize(count);
    std::sort(out.begin(), out.end(), [](const DrmCard& a, const DrmCard& b) { return a.number < b.number; });
    return true;
}

struct LinuxOs::GpuArea {
    LinuxRoots roots;
    std::shared_ptr<DrmMemo> memo = std::make_shared<DrmMemo>();  // shared with the factories
};

std::shared_ptr<LinuxOs::GpuArea> LinuxOs::make_gpu_area(const LinuxRoots& roots) {
    auto area = std::make_shared<GpuArea>();
    area->roots = roots;
    return area;
}

DrmMemo& LinuxOs::drm_memo() { return *gpu_->memo; }

HResult LinuxOs::create_dxgi_factory1(std::unique_ptr<DxgiFactory1>* factory) {
    if (!factory) return kEInvalidArg;
    factory->reset();
    std::vector<DrmCard> cards;
    bool absent = false;
    if (!list_drm_cards(gpu_->roots, cards, &absent)) return kEFail;
    gpu_->memo->checked(absent);
    *factory = std::make_unique<LinuxFactory>(gpu_->roots, gpu_->memo, std::move(cards));
    return kSOk;
}

}  // namespace zt::win::os
