// One full scanner pass over a tree whose every file the index already knows unchanged (the steady
// state of a synced folder): the walk, one metadata read and one index look-up per file, nothing
// hashed. The tree is SCAN_BENCH_DIR (bench/scan/run makes 100,000 files); without it a tree of 20,000
// files of its own, made in the run's scratch folder beside the index. Reports files per second and the
// memory the pass held per file.
//
// With --rounds=N it times, in each of N rounds, one pass and one `find -printf` walking and stat-ing
// the same tree, the one that goes first alternating from round to round, so that a change of the
// machine's load meets both; it prints one JSON object with both series and the bytes held per file.

#include "session/hashing.h"
#include "sync/index.h"
#include "sync/scanner.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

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

// The run's own scratch folder, made with mkdtemp and removed when the run ends, so that two runs side by
// side never share a tree or an index.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-scan-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& scratch() {
  static const Scratch folder;
  return folder.path();
}

fs::path tree() {
  if (const char* named = std::getenv("SCAN_BENCH_DIR"); named && *named) return named;
  static const fs::path own = [] {
    auto root = scratch() / "tree";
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
  const fs::path data = scratch() / "index";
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

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `find <root> -printf '%s %T@\n'` with its output thrown away: the time a walk that stats every entry takes.
double time_find(const fs::path& root) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string where = root.string();
  char find[] = "find", format_flag[] = "-printf", format[] = "%s %T@\n";
  char* argv[] = {find, where.data(), format_flag, format, nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
    std::perror("find");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double took = ms_since(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "find failed\n");
    std::exit(1);
  }
  return took;
}

std::string series(const std::vector<double>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + std::to_string(values[i]);
  return out + "]";
}

int alternate(int rounds) {
  const fs::path root = tree();
  const fs::path data = scratch() / "index";
  fs::remove_all(data);
  auto index = db(data);
  if (!index) {
    std::fprintf(stderr, "%s\n", index.error().c_str());
    return 1;
  }
  ScanSnapshot snap;
  snap.cfg.device_id = 1;
  snap.cfg.roots.push_back(RootCfg{root.string(), "Bench", "dir", "rw", true});
  fill_index(*index, root, 1);
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file() ? 1 : 0;

  // Both once before timing, so that the caches hold what each reads.
  time_find(root);
  if (!scan(*index, snap, std::nullopt).empty()) {
    std::fprintf(stderr, "the unchanged tree gave pending changes\n");
    return 1;
  }
  std::vector<double> ours, theirs;
  std::size_t held = 0;
  auto pass = [&] {
    const std::size_t base = live_bytes.load();
    peak_bytes.store(base);
    const auto start = Clock::now();
    auto pending = scan(*index, snap, std::nullopt);
    ours.push_back(ms_since(start));
    held = std::max(held, peak_bytes.load() - base);
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      pass();
      theirs.push_back(time_find(root));
    } else {
      theirs.push_back(time_find(root));
      pass();
    }
  }
  std::printf("{\"files\": %zu, \"ours_ms\": %s, \"find_ms\": %s, \"bytes_per_file\": %.1f}\n", files,
              series(ours).c_str(), series(theirs).c_str(),
              static_cast<double>(held) / static_cast<double>(std::max<std::size_t>(files, 1)));
  return 0;
}

}  // namespace

BENCHMARK(FullPassUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) return alternate(std::atoi(argv[i] + 9));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
