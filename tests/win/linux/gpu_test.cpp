// The Linux layer's graphics adapters and counters on a fixture tree (an
// amdgpu card, an Intel card without counter files and a virtual card),
// and the graphics source on this machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "win/counter_query.h"
#include "win/gpu_backend.h"
#include "core/log_capture.h"
#include "win/counter_paths.h"
#include "win/linux/linux_rig.h"

namespace zt::win {
namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kEngine = counter_paths::kGpuEngineUtilization;
constexpr const char16_t* kDedicated = counter_paths::kGpuDedicatedUsage;
constexpr const char16_t* kShared = counter_paths::kGpuSharedUsage;
// The card's folder relative to the tree's root. Its location c1:00.0 is what the LUID 0xc100
// below is made of.
constexpr const char* kAmdDevice = "sys/devices/pci0000:00/0000:00:01.1/0000:c1:00.0";

using test::TreeCopy;
using test::describe_and_sample;
using Sampled = test::FrameView;

// Lists the adapters by index until the factory answers "not found". An empty list is a valid
// result, which the test without cards relies on.
std::vector<os::AdapterDesc1> adapters(os::Os& os) {
    std::unique_ptr<os::DxgiFactory1> factory;
    EXPECT_EQ(os.create_dxgi_factory1(&factory), os::kSOk);
    std::vector<os::AdapterDesc1> out;
    if (!factory) return out;
    for (uint32_t i = 0;; ++i) {
        std::unique_ptr<os::DxgiAdapter1> adapter;
        os::HResult hr = factory->enum_adapters1(i, &adapter);
        if (hr == os::kDxgiErrorNotFound) break;
        EXPECT_EQ(hr, os::kSOk);
        // An unexpected failure has been recorded by now; going on would use a null adapter, and
        // might never meet the "not found" that ends the loop.
        if (!adapter) break;
        os::AdapterDesc1 desc;
        EXPECT_EQ(adapter->get_desc1(&desc), os::kSOk);
        out.push_back(desc);
    }
    // Nothing changed since the factory was made, so it must still be current, also when there are
    // no cards.
    EXPECT_TRUE(factory->is_current());
    return out;
}

TEST(LinuxGpu, CardsAreAdaptersInCardOrderWithTheirPciIdentity) {
    os::LinuxOs os(test::fixture_tree("gpu_amdgpu"));
    auto list = adapters(os);
    ASSERT_EQ(list.size(), 3u);  // connectors, render nodes and "version" are not cards

    const os::AdapterDesc1& amd = list[0];
    EXPECT_EQ(std::u16string(amd.description), u"Radeon RX 6800");
    EXPECT_EQ(amd.vendor_id, 0x1002u);
    EXPECT_EQ(amd.device_id, 0x73bfu);
    // The subsystem's device 0xe445 is in the upper half and its vendor 0x1da2 in the lower.
    EXPECT_EQ(amd.sub_sys_id, 0xe4451da2u);
    EXPECT_EQ(amd.revision, 0xc1u);
    // 16,368 MiB, more than 32 bits can hold.
    EXPECT_EQ(amd.dedicated_video_memory, 17163091968u);
    EXPECT_EQ(amd.shared_system_memory, 8589934592u);
    EXPECT_EQ(amd.adapter_luid.high_part, 0);        // PCI domain
    // Bus, device and function are packed as bus << 8 | device << 3 | function: 0xc1 << 8 is
    // 0xc100.
    EXPECT_EQ(amd.adapter_luid.low_part, 0xc100u);  // bus c1, device 0, function 0
    EXPECT_EQ(amd.flags, 0u);

    const os::AdapterDesc1& intel = list[1];
    // The name falls back to the driver with the vendor and device numbers.
    EXPECT_EQ(std::u16string(intel.description), u"i915 8086:a7a0");  // no product name
    // Device 2 on bus 0 gives 2 << 3 = 0x10.
    EXPECT_EQ(intel.adapter_luid.low_part, 0x0010u);                 // 00:02.0
    // A card that tells no memory size gets 0 and stays in the list.
    EXPECT_EQ(intel.dedicated_video_memory, 0u);
    EXPECT_EQ(intel.flags, 0u);

    const os::AdapterDesc1& vkms = list[2];
    EXPECT_EQ(std::u16string(vkms.description), u"vkms");
    EXPECT_EQ(vkms.flags, os::kDxgiAdapterFlagSoftware);  // no PCI device
}

TEST(LinuxGpu, AmdgpuFilesAreCounterInstancesNamedByTheAdapterLuid) {
    os::LinuxOs os(test::fixture_tree("gpu_amdgpu"));
    CounterQuery query(os);
    os::PdhCounter engine = query.add_counter(kEngine);
    os::PdhCounter dedicated = query.add_counter(kDedicated);
    os::PdhCounter shared = query.add_counter(kShared);
    ASSERT_NE(engine, os::PdhCounter::null);
    ASSERT_NE(dedicated, os::PdhCounter::null);
    ASSERT_NE(shared, os::PdhCounter::null);
    ASSERT_TRUE(collect_counters(query));

    auto engines = read_counter_array(query, engine, false);  // an instant value: formatted from the first reading
    // Both are the AMD card's. A card without counter files adds no instance, not one with the
    // value 0.
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engines[0].name, u"luid_0x00000000_0x0000c100_phys_0_eng_0_engtype_3D");
    // The counter is in percent; the graphics source turns it into a share.
    EXPECT_EQ(engines[0].value, 37);
    EXPECT_EQ(engines[1].name, u"luid_0x00000000_0x0000c100_phys_0_eng_1_engtype_VideoCodec");
    EXPECT_EQ(engines[1].value, 12);
    EXPECT_EQ(read_counter_array(query, engine, true).size(), 2u);

    // Memory in use is a level and not a running total, so raw and formatted readings agree: 1 GiB
    // dedicated, 256 MiB shared.
    for (bool raw : {true, false}) {
        auto vram = read_counter_array(query, dedicated, raw);
        ASSERT_EQ(vram.size(), 1u);
        EXPECT_EQ(vram[0].name, u"luid_0x00000000_0x0000c100_phys_0");
        EXPECT_EQ(vram[0].value, 1073741824);
        auto gtt = read_counter_array(query, shared, raw);
        ASSERT_EQ(gtt.size(), 1u);
        EXPECT_EQ(gtt[0].value, 268435456);
    }
    // The prefix the source looks for is what the layer names.
    EXPECT_EQ(engines[0].name.find(gpu_instance_prefix(adapters(os)[0].adapter_luid)), 0u);
}

TEST(LinuxGpu, BackendReadsTheAmdCardAndLeavesTheOtherMissing) {
    os::LinuxOs os(test::fixture_tree("gpu_amdgpu"));
    GpuBackend backend(os);
    Catalogue catalogue;
    backend.describe(catalogue);
    // Four metrics for each of the two hardware cards.
    ASSERT_EQ(catalogue.size(), 8u);  // the virtual card is skipped
    EXPECT_EQ(catalogue[catalogue.find("gpu.0.load")].label, "Radeon RX 6800");
    EXPECT_EQ(catalogue[catalogue.find("gpu.1.memory")].label, "i915 8086:a7a0 memory used");
    SampleFrame frame;
    frame.reset(catalogue.size());
    backend.sample(frame);
    // Works only for keys that are in the catalogue, since the id found is used as an index
    // without a check.
    auto value = [&](const char* key) { return frame.values[catalogue.find(key)]; };
    // 37 percent as a share of 1.
    EXPECT_DOUBLE_EQ(value("gpu.0.load"), 0.37);
    EXPECT_EQ(value("gpu.0.memory_dedicated"), 1073741824);
    EXPECT_EQ(value("gpu.0.memory_shared"), 268435456);
    EXPECT_EQ(value("gpu.0.memory"), 1073741824 + 268435456);
    for (uint32_t id = 0; id < 4; ++id) EXPECT_EQ(frame.status[id], kSampleValid);
    // Ids 4 to 7 are the Intel card's. They are registered, but no counter instance carries its
    // LUID, so they are missing and not 0.
    for (uint32_t id = 4; id < 8; ++id) EXPECT_EQ(frame.status[id], kSampleMissing);
    EXPECT_FALSE(backend.layout_changed());
}

TEST(LinuxGpu, CardsComingAndGoingMakeTheFactoryStale) {
    TreeCopy tree("gpu_amdgpu");
    os::LinuxOs os(tree.roots());
    GpuBackend backend(os);
    Catalogue catalogue;
    backend.describe(catalogue);
    ASSERT_EQ(catalogue.size(), 8u);

    // Changing figures is no layout change.
    tree.write(std::string(kAmdDevice) + "/gpu_busy_percent", "80\n");
    // The check looks at which cards there are, not at their figures.
    EXPECT_FALSE(backend.layout_changed());
    SampleFrame frame;
    frame.reset(catalogue.size());
    backend.sample(frame);
    EXPECT_DOUBLE_EQ(frame.values[catalogue.find("gpu.0.load")], 0.8);

    // A card asleep is idle and is not woken by asking for its load. Its
    // power state was missing, and is looked for again at a layout check.
    fs::create_directories(tree.dir / kAmdDevice / "power");
    tree.write(std::string(kAmdDevice) + "/power/runtime_status", "suspended\n");
    frame.reset(catalogue.size());
    backend.sample(frame);
    // The power state's absence is remembered from before, so the new file is not seen yet and the
    // load is still the 80 percent of the busy file.
    EXPECT_DOUBLE_EQ(frame.values[catalogue.find("gpu.0.load")], 0.8);
    // The answer is "no change", but asking has a needed effect: it makes the next sample look for
    // the power state file again.
    EXPECT_FALSE(backend.layout_changed());
    frame.reset(catalogue.size());
    backend.sample(frame);
    // The busy file still says 80; the suspended state overrides it with a valid 0. The memory
    // figures are read as before.
    EXPECT_EQ(frame.values[catalogue.find("gpu.0.load")], 0.0);
    EXPECT_EQ(frame.status[catalogue.find("gpu.0.load")], kSampleValid);
    EXPECT_EQ(frame.values[catalogue.find("gpu.0.memory_dedicated")], 1073741824);
    tree.write(std::string(kAmdDevice) + "/power/runtime_status", "active\n");
    frame.reset(catalogue.size());
    backend.sample(frame);
    // Waking needs no layout check, because the state file is known by now and its content is read
    // again for each sample.
    EXPECT_DOUBLE_EQ(frame.values[catalogue.find("gpu.0.load")], 0.8);

    // The Intel card goes.
    fs::remove(tree.dir / "sys/class/drm/card1");
    // Removing the link in the class folder is enough, although the device's folder stays.
    EXPECT_TRUE(backend.layout_changed());
    Catalogue fewer;
    backend.describe(fewer);
    EXPECT_EQ(fewer.size(), 4u);
    // Describing again makes the smaller set of cards the new state to compare with.
    EXPECT_FALSE(backend.layout_changed());

    // It comes back under another number and location.
    const fs::path card7 = tree.dir / "sys/devices/pci0000:00/0000:00:03.0/drm/card7";
    fs::create_directories(card7);
    // The target is relative to the card7 folder: three levels up is pci0000:00, so the link leads
    // back to the device that holds the card.
    fs::create_directory_symlink("../../../0000:00:03.0", card7 / "device");
    fs::create_directory_symlink("../../devices/pci0000:00/0000:00:03.0/drm/card7", tree.dir / "sys/class/drm/card7");
    EXPECT_TRUE(backend.layout_changed());
    Catalogue more;
    backend.describe(more);
    // A card with no files but its device link still counts as an adapter and gets its four
    // metrics.
    EXPECT_EQ(more.size(), 8u);

    // The same card name on another device is another card.
    fs::remove(card7 / "device");
    // The name card7 does not change, only the device behind it, so comparing names alone would
    // miss this.
    fs::create_directory_symlink("../../../0000:00:04.0", card7 / "device");
    EXPECT_TRUE(backend.layout_changed());
}

TEST(LinuxGpu, MissingFolderAndFilesAreLookedForOncePerLayoutCheck) {
    TreeCopy tree("empty");  // no /sys/class/drm
    os::LinuxOs os(tree.roots());
    CounterQuery query(os);
    os::PdhCounter engine = query.add_counter(kEngine);
    ASSERT_TRUE(collect_counters(query));
    EXPECT_TRUE(read_counter_array(query, engine, false).empty());
    std::unique_ptr<os::DxgiFactory1> factory;
    ASSERT_EQ(os.create_dxgi_factory1(&factory), os::kSOk);

    // A card appears: the samples keep the folder's absence, unread, until
    // the layout check, which finds the card and renews the memo.
    fs::copy(test::fixture_path("gpu_amdgpu") + "/sys", tree.dir / "sys",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(collect_counters(query));
        EXPECT_TRUE(read_counter_array(query, engine, false).empty());
    }
    // This question is itself the layout check. It must come after the samples above, which show
    // that collecting alone never looks for the folder again.
    EXPECT_FALSE(factory->is_current());
    ASSERT_TRUE(collect_counters(query));
    EXPECT_EQ(read_counter_array(query, engine, false).size(), 2u);

    // The same for a card's file: the video engine's share goes and comes back.
    fs::remove(tree.dir / kAmdDevice / "vcn_busy_percent");
    ASSERT_TRUE(collect_counters(query));
    // A file that disappears takes its instance along at the next reading, without a layout check,
    // and leaves the 3D engine.
    EXPECT_EQ(read_counter_array(query, engine, false).size(), 1u);
    tree.write(std::string(kAmdDevice) + "/vcn_busy_percent", "5\n");
    ASSERT_TRUE(collect_counters(query));
    // The file is back, but its absence is remembered, as the folder's was.
    EXPECT_EQ(read_counter_array(query, engine, false).size(), 1u);
    // Making a factory counts as a layout check too, so the file is found by the next reading.
    ASSERT_EQ(os.create_dxgi_factory1(&factory), os::kSOk);
    ASSERT_TRUE(collect_counters(query));
    auto engines = read_counter_array(query, engine, false);
    ASSERT_EQ(engines.size(), 2u);
    // The new content, not the 12 that the file held before it was removed.
    EXPECT_EQ(engines[1].value, 5);
}

TEST(LinuxGpu, NoCardsIsAValidAnswerUntilOneAppears) {
    TreeCopy tree("empty");
    os::LinuxOs os(tree.roots());
    EXPECT_TRUE(adapters(os).empty());  // no /sys/class/drm at all
    GpuBackend backend(os);
    Catalogue catalogue;
    backend.describe(catalogue);
    EXPECT_EQ(catalogue.size(), 0u);
    SampleFrame frame;
    frame.reset(0);
    // A frame without metrics must pass through sampling without trouble.
    backend.sample(frame);
    EXPECT_FALSE(backend.layout_changed());

    fs::create_directories(tree.dir / "sys/class/drm");  // the driver core loaded, still no card
    // An empty folder and no folder both mean no cards, so the step from one to the other is no
    // change.
    EXPECT_FALSE(backend.layout_changed());
    fs::copy(test::fixture_path("gpu_amdgpu") + "/sys", tree.dir / "sys",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing);
    // The backend had described no cards at all, and the first ones must still be noticed.
    EXPECT_TRUE(backend.layout_changed());
}

// --- this machine ---------------------------------------------------------------

TEST(LiveGpu, DescribesAndSamplesThisMachine) {
    test::LogCapture log;
    size_t cards = 0;
    std::error_code ec;
    // With the error code, a missing folder gives an empty loop and no exception, so a machine
    // without graphics counts 0 cards.
    for (const auto& entry : fs::directory_iterator("/sys/class/drm", ec)) {
        std::string name = entry.path().filename().string();
        // Connectors are entries such as card0-DP-1; the hyphen tells them from the cards.
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) ++cards;
    }
    auto backend = make_gpu_backend();
    Sampled s = describe_and_sample(*backend);
    ASSERT_EQ(s.catalogue.size() % 4, 0u);
    // At most, not equal: cards without hardware behind them are counted above but get no metrics.
    EXPECT_LE(s.catalogue.size() / 4, cards);
    for (uint32_t id = 0; id < s.catalogue.size(); ++id) {
        // Many drivers offer no counter files, so a missing value is accepted; a value that is
        // there must be valid and in range.
        if (s.frame.status[id] == kSampleMissing) continue;
        EXPECT_EQ(s.frame.status[id], kSampleValid);
        EXPECT_GE(s.frame.values[id], 0.0);
        if (s.catalogue[id].unit == MetricUnit::Ratio) {
            EXPECT_LE(s.frame.values[id], 1.0);
        }
    }
    EXPECT_FALSE(backend->layout_changed());
    // Describing, sampling and checking an ordinary machine must not log anything, even where
    // figures are missing.
    EXPECT_TRUE(log.lines().empty());
    std::cout << "[ note ] " << cards << " DRM cards, " << s.catalogue.size() / 4 << " adapters registered\n";
}

}  // namespace
}  // namespace zt::win
