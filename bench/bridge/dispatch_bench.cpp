// The in-process side of the bridge benchmark: the same work as a bridge call without the bridge.
// A small JSON command decoded from its text, dispatched and answered as the envelope text; and a 4 MiB
// raw payload copied into a call and dispatched.

#include "app/command_table.h"
#include "app/setup.h"
#include "base/dispatcher.h"

#include <benchmark/benchmark.h>

namespace {

using ostrel::json;

class BenchApp final : public ostrel::App {
 public:
  bool emit(std::string_view, const json&) override { return true; }
  void request_exit(int) override {}
  std::expected<void, std::string> restart() override { return {}; }
  void show_main() override {}
  std::filesystem::path data_dir() const override { return "/tmp"; }
  std::filesystem::path cache_dir() const override { return "/tmp"; }
};

const ostrel::Dispatcher& dispatcher() {
  static const ostrel::Dispatcher d(ostrel::command_table());
  return d;
}

void JsonCommand(benchmark::State& state) {
  BenchApp app;
  ostrel::register_states(app);
  const std::string message = R"({"cmd":"app_platform","args":{},"nonce":"0123456789abcdef"})";
  for (auto _ : state) {
    json msg = json::parse(message);
    ostrel::Call call;
    call.name = msg["cmd"].get<std::string>();
    call.payload = msg["args"];
    call.app = &app;
    std::string answer;
    dispatcher().dispatch(std::move(call), [&](ostrel::Result r) {
      answer = json{{"ok", r.has_value()}, {"value", r.value_or(nullptr)}}.dump();
    });
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(JsonCommand);

void RawBytes4MiB(benchmark::State& state) {
  BenchApp app;
  ostrel::register_states(app);
  std::vector<std::uint8_t> source(4 * 1024 * 1024, 0x5a);
  for (auto _ : state) {
    ostrel::Call call;
    call.name = "dbg_log";
    call.payload = ostrel::Bytes(source.begin(), source.end());
    call.app = &app;
    std::string answer;
    dispatcher().dispatch(std::move(call), [&](ostrel::Result r) {
      answer = json{{"ok", r.has_value()}, {"error", r ? std::string() : r.error()}}.dump();
    });
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}
BENCHMARK(RawBytes4MiB);

}  // namespace

BENCHMARK_MAIN();
