// Time per report and bytes of file per second, on B-tree files of 10^3 to 10^7 keys.
#include <benchmark/benchmark.h>

#include "BenchFiles.h"
#include "TestPane.h"
#include "db_h.h"

namespace {

void BM_Report(benchmark::State& state) {
    db_h::LoadDbLibrary();
    const auto file = BenchFile(static_cast<int>(state.range(0)));
    const auto size = std::filesystem::file_size(file);
    TestPane pane;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the benchmark loop
        ReportStatistics(file.string(), pane);
        benchmark::DoNotOptimize(pane.lines.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["file_MiB"] = static_cast<double>(size) / (1 << 20);
}

BENCHMARK(BM_Report)->RangeMultiplier(10)->Range(1000, 10000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
