#pragma once
// One device in the test process: a headless application handle with its own data folder and sync
// state, whose commands run through the real command table.

#include "app/command_table.h"
#include "base/dispatcher.h"
#include "sync/state.h"
#include "test_app.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ostrel::sync_testing {

// A scratch folder removed with the object.
struct ScratchDir {
  explicit ScratchDir(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             ("ostrel-sync-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path;
};

struct LocalDevice {
  explicit LocalDevice(const std::filesystem::path& data) {
    app.data = data;
    sync::register_state(app, state);
  }
  Result run(const std::string& name, json args = json::object()) {
    Dispatcher dispatcher{command_table()};
    const CommandRow* row = dispatcher.find(name);
    if (!row) return std::unexpected("no row " + name);
    Call call = ostrel::testing::json_call(app, name, std::move(args));
    return run_handler(*row, call);
  }
  std::filesystem::path sync_dir() const { return app.data / "sync"; }

  ostrel::testing::TestApp app;
  std::shared_ptr<sync::SyncState> state = std::make_shared<sync::SyncState>();
};

}  // namespace ostrel::sync_testing
