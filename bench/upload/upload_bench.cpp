// One upload of a large file through the committer: the block check, every block read, hashed again
// and stored with its own request, then the commit, against the service named by UPLOAD_BENCH_API with
// the user's token UPLOAD_BENCH_TOKEN (bench/upload/run starts the stand-in and signs a fresh user in).
// The file is UPLOAD_BENCH_FILE. Reports bytes per second; one iteration, since a second upload of the
// same blocks would find them stored.

#include "base/app.h"
#include "base/command.h"
#include "session/device.h"
#include "session/hashing.h"
#include "sync/committer.h"
#include "sync/index.h"
#include "sync/state.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace ostrel;

class BenchApp final : public App {
 public:
  explicit BenchApp(fs::path data) : data_(std::move(data)) {}
  bool emit(std::string_view, const json&) override { return true; }
  void request_exit(int) override {}
  std::expected<void, std::string> restart() override { return {}; }
  void show_main() override {}
  fs::path data_dir() const override { return data_; }
  fs::path cache_dir() const override { return data_ / "cache"; }

 private:
  fs::path data_;
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void UploadThroughCommitter(benchmark::State& state) {
  const std::string api = env("UPLOAD_BENCH_API"), token = env("UPLOAD_BENCH_TOKEN");
  const fs::path file = env("UPLOAD_BENCH_FILE");
  if (api.empty() || token.empty() || file.empty()) {
    state.SkipWithError(
        "UPLOAD_BENCH_API, UPLOAD_BENCH_TOKEN and UPLOAD_BENCH_FILE must be set (bench/upload/run sets them)");
    return;
  }
  const fs::path data = fs::temp_directory_path() / ("ostrel-upload-bench-" + std::to_string(::getpid()));
  fs::remove_all(data);
  BenchApp app(data);
  sync::SyncState sync_state;
  session::Registration registration{token, api, "Bench PC", "linux", std::nullopt, {}, std::nullopt};
  auto registered = session::register_device(app, sync_state, registration);
  if (!registered) {
    state.SkipWithError(registered.error().c_str());
    return;
  }
  auto hashed = session::hash_file(file);
  auto index = sync::db(data / "sync");
  if (!hashed || !index) {
    state.SkipWithError("the file or the index cannot be opened");
    return;
  }
  const std::int64_t own = (*registered)["deviceId"].get<std::int64_t>();
  sync::PendingChange p;
  p.ns = own;
  p.change.path = "Bench/" + file.filename().string();
  p.change.size = hashed->size;
  p.change.hash = hashed->hash;
  p.change.blocks = hashed->blocks;
  p.change.mtime = session::mtime_iso(file);
  p.local = file;
  p.blocks = hashed->blocks;
  p.size = static_cast<std::int64_t>(hashed->size);
  p.mtime = session::mtime_ms(file);

  for (auto _ : state) {
    auto done = sync::commit_pending(app, sync_state, *index, {p}, own);
    if (!done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(hashed->size) * static_cast<std::int64_t>(state.iterations()));
  fs::remove_all(data);
}
BENCHMARK(UploadThroughCommitter)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
