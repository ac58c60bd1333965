#pragma once
// A made-up machine for the probes: its own os-release file, plug-in folders and environment.

#include "sysdeps/linux_probes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace ostrel::sysdeps::testing {

class FakeMachine {
 public:
  FakeMachine() {
    static int serial = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("ostrel-sysdeps-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(root_);
  }
  ~FakeMachine() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  const std::filesystem::path& root() const { return root_; }

  void os_release(const std::string& content) { std::ofstream(root_ / "os-release", std::ios::binary) << content; }
  // Creates the named files in a folder below the root and returns the folder.
  std::filesystem::path folder_with(const std::string& name, std::initializer_list<std::string> files) {
    auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    for (const auto& f : files) std::ofstream(dir / f) << "";
    return dir;
  }
  // An executable script called pkexec in a folder of its own; returns the folder.
  std::filesystem::path pkexec(const std::string& body,
                               std::filesystem::perms mode = std::filesystem::perms::owner_all) {
    auto dir = root_ / "bin";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "pkexec") << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(dir / "pkexec", mode);
    return dir;
  }

  std::map<std::string, std::string> env;
  std::vector<std::filesystem::path> fixed_dirs;  // none unless a test adds some

  linux_probes::Host host() const {
    linux_probes::Host h;
    h.os_release_file = root_ / "os-release";
    h.fixed_plugin_dirs = fixed_dirs;
    h.env = [vars = env](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    return h;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace ostrel::sysdeps::testing
