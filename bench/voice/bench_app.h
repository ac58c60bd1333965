#pragma once
// The application handle of the voice benchmarks: events are dropped, nothing is stored.

#include "base/app.h"

namespace voice_bench {

class BenchApp final : public ostrel::App {
 public:
  bool emit(std::string_view, const ostrel::json&) override { return true; }
  void request_exit(int) override {}
  std::expected<void, std::string> restart() override { return {}; }
  void show_main() override {}
  std::filesystem::path data_dir() const override { return "/nonexistent"; }
  std::filesystem::path cache_dir() const override { return "/nonexistent"; }
};

}  // namespace voice_bench
