// Recording a frame into the history store, and saving and loading a full
// history file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/history_file.h"
#include "core/history_store.h"

namespace {

constexpr int kMetrics = 100;
constexpr int64_t kStart = 1767225600000;  // 2026-01-01T00:00:00Z

std::vector<std::string> metric_keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < kMetrics; ++i) keys.push_back("cpu.core." + std::to_string(i) + ".load");
    return keys;
}

// Both tiers of every key full: 721 hours of one value per minute.
void fill(zt::HistoryStore& store, const std::vector<std::string>& keys) {
    std::vector<zt::SeriesHistory*> series;
    for (auto& k : keys) series.push_back(&store.series(k));
    for (int64_t m = 0; m <= 721 * 60; ++m)
        for (size_t i = 0; i < series.size(); ++i)
            zt::HistoryStore::record(*series[i], kStart + m * 60000, double(m % 100) / 100.0 + double(i));
}

// One committed frame per iteration, one second apart, through references
// cached per metric as the monitor keeps them.
void BM_RecordFrameCached(benchmark::State& state) {
    zt::HistoryStore store;
    auto keys = metric_keys();
    fill(store, keys);
    std::vector<zt::SeriesHistory*> cache;
    for (auto& k : keys) cache.push_back(&store.series(k));
    int64_t t = kStart + 722 * 3600000LL;
    for (auto _ : state) {
        t += 1000;
        for (size_t i = 0; i < cache.size(); ++i) zt::HistoryStore::record(*cache[i], t, 0.5 + double(i));
    }
    benchmark::DoNotOptimize(store.last_time(keys[0]));
    state.SetItemsProcessed(state.iterations() * kMetrics);
}
BENCHMARK(BM_RecordFrameCached);

// Baseline: the same frame with a key lookup per metric.
void BM_RecordFrameLookup(benchmark::State& state) {
    zt::HistoryStore store;
    auto keys = metric_keys();
    fill(store, keys);
    int64_t t = kStart + 722 * 3600000LL;
    for (auto _ : state) {
        t += 1000;
        for (size_t i = 0; i < keys.size(); ++i) zt::HistoryStore::record(store.series(keys[i]), t, 0.5 + double(i));
    }
    state.SetItemsProcessed(state.iterations() * kMetrics);
}
BENCHMARK(BM_RecordFrameLookup);

std::string bench_path() {
    return (std::filesystem::temp_directory_path() / ("zt-history-bench-" + std::to_string(getpid()) + ".zth"))
        .string();
}

void BM_SaveFullStore(benchmark::State& state) {
    zt::HistoryStore store;
    fill(store, metric_keys());
    std::string path = bench_path();
    std::string error;
    for (auto _ : state)
        if (!zt::save_history_file(store, path, zt::HistoryFileAccess::kReplace, error)) state.SkipWithError(error.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
    std::remove(path.c_str());
}
BENCHMARK(BM_SaveFullStore)->Unit(benchmark::kMillisecond);

// What a monitor's save holds its data lock for: encoding a full store
// into a warm buffer (the write and sync come after the lock).
void BM_EncodeFullStore(benchmark::State& state) {
    zt::HistoryStore store;
    fill(store, metric_keys());
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        zt::encode_history_file(store, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_EncodeFullStore)->Unit(benchmark::kMillisecond);

void BM_LoadFullStore(benchmark::State& state) {
    std::string path = bench_path();
    std::string error;
    {
        zt::HistoryStore store;
        fill(store, metric_keys());
        if (!zt::save_history_file(store, path, zt::HistoryFileAccess::kReplace, error)) state.SkipWithError(error.c_str());
    }
    zt::HistoryStore loaded;
    zt::HistoryFileAccess access;
    for (auto _ : state)
        if (zt::load_history_file(loaded, path, error, access) != zt::kHistoryLoaded) state.SkipWithError(error.c_str());
    if (loaded.size() != kMetrics) state.SkipWithError("wrong key count");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
    std::remove(path.c_str());
}
BENCHMARK(BM_LoadFullStore)->Unit(benchmark::kMillisecond);

}  // namespace
