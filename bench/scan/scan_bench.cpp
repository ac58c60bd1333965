// One full scanner pass over a tree whose every file the index already knows unchanged (the steady
// state of a synced folder): the walk, one metadata read and one index look-up per file, nothing
// hashed. The tree is SCAN_BENCH_DIR (bench/scan/run makes 100,000 files); without it a tree of 20,000
// files of its own. Reports files per second and the memory the pass held per file.

#include "session/hashing.h"
#include "sync/index.h"
#include "sync/scanner.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <filesystem>
#include <fstream>
#include <string>

// Bytes held through operator new (the scanner's own structures; SQLite's page cache is apart) and their
// highest mark, so the pass's memory per file can be reported.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* operator new(std::size_t size) {
  void* p = std::malloc(size + sizeof(std::max_align_t));
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = size;
  const std::size_t now = live_bytes.fetch_add(size) + size;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {}
  return static_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - sizeof(std::max_align_t);
  live_bytes.fetch_sub(*static_cast<std::size_t*>(base));
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using namespace ostrel::sync;
using namespace ostrel::session;

fs::path tree() {
  if (const char* named = std::getenv("SCAN_BENCH_DIR"); named && *named) return named;
  static const fs::path own = [] {
    auto root = fs::temp_directory_path() / "ostrel-scan-bench";
    fs::remove_all(root);
    for (int i = 0; i < 20000; ++i) {
      auto dir = root / ("d" + std::to_string(i / 1000)) / ("e" + std::to_string(i / 100 % 10));
      fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << i;
    }
    return root;
  }();
  return own;
}

// The index as a completed first pass leaves it: every file known with a version.
void fill_index(IndexDb& index, const fs::path& root, std::int64_t ns) {
  IndexBatch batch(index);
  std::int64_t version = 1;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    auto hashed = hash_file(entry.path());
    if (!hashed) continue;
    auto rel = to_rel("dir", root, "Bench", entry.path());
    if (!rel) continue;
    idx_put(index, ns, *rel,
            IndexRow{static_cast<std::int64_t>(hashed->size), mtime_ms(entry.path()), hashed->hash, version++,
                     join_blocks(hashed->blocks)});
  }
  batch.commit();
}

void FullPassUnchanged(benchmark::State& state) {
  const fs::path root = tree();
  const fs::path data = fs::temp_directory_path() / "ostrel-scan-bench-index";
  fs::remove_all(data);
  auto index = db(data);
  if (!index) {
    state.SkipWithError(index.error().c_str());
    return;
  }
  ScanSnapshot snap;
  snap.cfg.device_id = 1;
  snap.cfg.roots.push_back(RootCfg{root.string(), "Bench", "dir", "rw", true});
  fill_index(*index, root, 1);

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file() ? 1 : 0;
  std::size_t held = 0;
  for (auto _ : state) {
    const std::size_t base = live_bytes.load();
    peak_bytes.store(base);
    auto pending = scan(*index, snap, std::nullopt);
    held = std::max(held, peak_bytes.load() - base);
    if (!pending.empty()) {
      state.SkipWithError("the unchanged tree gave pending changes");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(files) * static_cast<std::int64_t>(state.iterations()));
  state.counters["files"] = static_cast<double>(files);
  state.counters["peak_bytes_per_file"] =
      static_cast<double>(held) / static_cast<double>(std::max<std::size_t>(files, 1));
}

}  // namespace

BENCHMARK(FullPassUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
