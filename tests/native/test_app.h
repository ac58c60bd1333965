#pragma once
// A headless application handle for tests: records emitted events and exit requests.

#include "base/app.h"
#include "base/command.h"
#include "base/json_text.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testing {

class TestApp : public App {
 public:
  // A payload written as JSON text is recorded as the page reads it.
  bool emit(std::string_view event, const json& payload) override {
    json value = payload;
    if (holds_json_text(payload)) {
      std::string text;
      append_json_value(text, payload);
      value = json::parse(text);
    }
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(value));
    return true;
  }
  void request_exit(int code) override { exit_codes.push_back(code); }
  std::expected<void, std::string> restart() override {
    ++restarts;
    if (restart_error.empty()) return {};
    return std::unexpected(restart_error);
  }
  void show_main() override { ++shows; }
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex);
    if (open_error) return std::unexpected(*open_error);
    opened.push_back(path);
    return {};
  }
  std::filesystem::path data_dir() const override { return data; }
  std::filesystem::path cache_dir() const override { return cache; }

  std::mutex mutex;
  std::vector<std::pair<std::string, json>> events;
  std::vector<int> exit_codes;
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> open_error;  // the desktop's refusal, when set
  int restarts = 0;
  std::string restart_error;  // when set, a restart fails with this text
  int shows = 0;
  std::filesystem::path data = std::filesystem::temp_directory_path() / "ostrel-test-data";
  std::filesystem::path cache = std::filesystem::temp_directory_path() / "ostrel-test-cache";
};

// A call with a JSON object of arguments.
inline Call json_call(App& app, std::string name, json args = json::object()) {
  Call c;
  c.name = std::move(name);
  c.payload = std::move(args);
  c.app = &app;
  return c;
}

}  // namespace ostrel::testing
