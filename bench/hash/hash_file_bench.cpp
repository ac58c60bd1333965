// hash_file over one file named by HASH_BENCH_FILE (bench/hash/run makes a 4 GiB one), one pass per
// iteration; reports bytes per second. Without the variable it hashes a 256 MiB file of its own.

#include "session/hashing.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::filesystem::path bench_file() {
  if (const char* named = std::getenv("HASH_BENCH_FILE"); named && *named) return named;
  static const std::filesystem::path own = [] {
    auto path = std::filesystem::temp_directory_path() / "ostrel-hash-bench.bin";
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 2654435761u >> 24);
    for (int i = 0; i < 256; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return path;
  }();
  return own;
}

void HashFile(benchmark::State& state) {
  auto path = bench_file();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto result = ostrel::session::hash_file(path);
    if (!result) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    bytes += result->size;
    benchmark::DoNotOptimize(result->hash);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(HashFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
