// The graphics layer on the software rasterizer: a frame of 10,000 instanced
// rectangles at 1280x800 against an empty frame, and one 1280x800 read-back
// to PNG against encoding alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <string>

#include "bench/gfx_device.h"
#include "view/read_back.h"

namespace {

using zt::bench::Device;
using zt::bench::kHeight;
using zt::bench::kRects;
using zt::bench::kWidth;

// Each frame is rendered to the end: it is read back (4 MB), which the
// empty frame pays as well.
void BM_Frame(benchmark::State& state) {
    Device device;
    auto rects = uint32_t(state.range(0));
    for (auto _ : state) {
        device.frame(rects);
        benchmark::DoNotOptimize(device.finish());
    }
    uint8_t blue = device.pixel[4 * (size_t(kWidth) * 3 + 3)];
    if ((blue == 0x20) == (rects > 0)) state.SkipWithError("the picture is wrong");
    state.SetItemsProcessed(int64_t(state.iterations()) * rects);
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(kRects)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBackPng(benchmark::State& state) {
    Device device;
    device.frame(kRects);
    std::string path = "/tmp/zt_gfx_bench_" + std::to_string(::getpid()) + ".png";
    for (auto _ : state) {
        std::string error;
        if (!zt::view::read_back_png(device.color.idx, kWidth, kHeight, 4, path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadBackPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePngOnly(benchmark::State& state) {
    Device device;
    device.frame(kRects);
    device.finish();
    for (auto _ : state) {
        auto png = zt::view::encode_png(device.pixel.data(), kWidth, kHeight, kWidth * 4, true, false);
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_EncodePngOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
