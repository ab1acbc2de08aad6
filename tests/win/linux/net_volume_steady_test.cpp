// The network and volume sources in steady state on fixture trees and, for
// the network, on this machine's link dumps: their samples and layout
// checks allocate nothing once warm, and the layer serves several sampling
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "win/net_backend.h"
#include "win/linux/linux_rig.h"
#include "win/volume_backend.h"

namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions; GCC cannot
// tell that the pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace zt::win {
namespace {

using test::fixture_tree;

// Counts over `samples` samples, each followed by a layout check when
// `check_layout`.
template <class Source>
size_t allocations_over_samples(os::Os& os, int samples, bool check_layout = false) {
    Source source(os);
    Catalogue catalogue;
    source.describe(catalogue);
    SampleFrame frame;
    frame.reset(catalogue.size());
    source.sample(frame);  // warms the layer's buffers
    source.layout_changed();
    size_t before = g_allocations.load();
    for (int i = 0; i < samples; ++i) {
        source.sample(frame);
        if (check_layout) source.layout_changed();
    }
    return g_allocations.load() - before;
}

TEST(NetVolumeSteady, SamplesAllocateNothingOnceWarm) {
    os::LinuxOs router(fixture_tree("netvol_router"));
    EXPECT_EQ(allocations_over_samples<NetBackend>(router, 50, true), 0u);
    os::LinuxOs host(fixture_tree("netvol_host"));
    EXPECT_EQ(allocations_over_samples<VolumeBackend>(host, 50), 0u);
    os::LinuxOs live;
    EXPECT_EQ(allocations_over_samples<NetBackend>(live, 50, true), 0u);
}

TEST(NetVolumeSteady, OneLayerServesSeveralSamplersAtOnce) {
    os::LinuxOs router(fixture_tree("netvol_router"));
    os::LinuxOs host(fixture_tree("netvol_host"));
    os::LinuxOs live;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            NetBackend net(router);
            VolumeBackend volumes(host);
            NetBackend dumped(live);
            Catalogue catalogue, live_catalogue;
            net.describe(catalogue);
            volumes.describe(catalogue);
            dumped.describe(live_catalogue);
            SampleFrame frame, live_frame;
            for (int i = 0; i < 100; ++i) {
                frame.reset(catalogue.size());
                net.sample(frame);
                volumes.sample(frame);
                if (net.layout_changed() || volumes.layout_changed()) ++bad;
                if (frame.status[catalogue.find("net.rx")] != kSampleValid) ++bad;
                live_frame.reset(live_catalogue.size());
                dumped.sample(live_frame);
                if (live_frame.status[live_catalogue.find("net.rx")] != kSampleValid) ++bad;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zt::win
