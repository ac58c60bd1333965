#pragma once
// Test equipment of the archive tests: a temporary folder, Debian tools run on fixtures made at run
// time, the archive commands dispatched through the real command table, and tree comparison.

#include "base/command.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::archive::testing {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a shell command line; returns its exit status (the output goes to the test log).
int run(const std::string& command_line);
// Runs a Python 3 program (with helpers `zip_raw(path, entries)` and `sh(cmd)` predefined, see the
// .cpp) in the folder; fails the current test when it exits non-zero.
void python(const fs::path& folder, const std::string& program);
// Whether a program can be found on PATH.
bool have_program(std::string_view name);

void write_text(const fs::path& path, std::string_view content);
std::string read_text(const fs::path& path);
// Bytes that compress (a repeating pattern with some variation) or not (pseudo-random), of the size.
std::string patterned_bytes(std::size_t size);
std::string random_bytes(std::size_t size, unsigned seed);

// One entry of a 7z archive written by write_7z.
struct Row {
  std::string name;
  std::string data;
  std::string link;  // non-empty: a symbolic link with this target
};
// 7-Zip refuses to store hostile names itself, so such archives are written with libarchive.
void write_7z(const fs::path& path, const std::vector<Row>& rows);

// Dispatches one command with the JSON arguments through the command table, as the page would.
Result dispatch(std::string_view command, const json& args);

// Extracts the archive into dest through "archive_extract".
Result extract(const fs::path& archive, const fs::path& dest);

// Empty when both trees hold the same names, types, file bytes and link targets; else the first
// difference.
std::string tree_difference(const fs::path& expected, const fs::path& actual);

// A path of the repository.
fs::path source_path(std::string_view relative);

}  // namespace ostrel::archive::testing
