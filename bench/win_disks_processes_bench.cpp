// One disk sample and one process-list refresh on this machine, and the
// bare reads a refresh needs, to compare the two.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "win/disk_backend.h"
#include "win/processes.h"

namespace {

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void BM_DiskSample(benchmark::State& state) {
    auto backend = zt::win::make_disk_backend();
    zt::Catalogue catalogue;
    backend->describe(catalogue);
    zt::SampleFrame frame;
    for (auto _ : state) {
        frame.reset(catalogue.size());
        backend->sample(frame);
        benchmark::DoNotOptimize(frame.values.data());
    }
    state.counters["metrics"] = static_cast<double>(catalogue.size());
}
BENCHMARK(BM_DiskSample)->Unit(benchmark::kMicrosecond);

void BM_ProcessListRefresh(benchmark::State& state) {
    zt::win::Processes source(zt::win::os::system_os());
    std::vector<zt::ProcessInfo> list;
    source.list(list, now_ms());  // paths of the processes already running are looked up once
    size_t count = 0;
    for (auto _ : state) {
        list = {};  // the monitor hands a new vector every time
        source.list(list, now_ms());
        count = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ProcessListRefresh)->Unit(benchmark::kMillisecond);

// The floor: open, read and close stat, status and io of every process
// through its folder's descriptor, and nothing else.
void BM_ProcessFileReadsOnly(benchmark::State& state) {
    char buf[4096];
    size_t count = 0;
    for (auto _ : state) {
        count = 0;
        DIR* proc = ::opendir("/proc");
        int proc_fd = ::dirfd(proc);
        while (dirent* d = ::readdir(proc)) {
            if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
            int dir = ::openat(proc_fd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
            if (dir < 0) continue;
            for (const char* name : {"stat", "status", "io"}) {
                int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
                ::close(fd);
            }
            ::close(dir);
            ++count;
        }
        ::closedir(proc);
    }
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ProcessFileReadsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
