#pragma once
// Keys and signatures made by the real minisign tool, so that verification is checked against what the
// release side produces.

#include "shell/services/base64.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

class SigningFolder {
 public:
  explicit SigningFolder(const std::string& tag)
      : dir_(std::filesystem::temp_directory_path() / ("ostrel-sign-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~SigningFolder() { std::filesystem::remove_all(dir_); }

  static bool tool_present() { return std::system("command -v minisign >/dev/null 2>&1") == 0; }

  // Makes the key pair "<name>.pub" / "<name>.key" without a password.
  void make_key(const std::string& name) {
    auto cmd = "cd '" + dir_.string() + "' && minisign -G -W -p " + name + ".pub -s " + name + ".key >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // The deployment form of the public key: Base64 of its two-line text.
  std::string encoded_public_key(const std::string& name) const {
    return shell::base64::encode(read_text(dir_ / (name + ".pub")));
  }
  // The trusted comment of a release package of version 0.2.0 for the platform.
  static std::string release_comment(const std::string& platform, const std::string& version = "0.2.0") {
    return "timestamp:1700000000\tproduct:com.zemlor.ostrel version:" + version + " platform:" + platform;
  }
  // Signs the file with the key ("-l" makes the legacy form) and answers the Base64 of the .minisig text.
  std::string sign(const std::filesystem::path& file, const std::string& key, bool legacy = false,
                   const std::string& comment = release_comment("linux-x86_64")) {
    auto cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir_ / (key + ".key")).string() +
               "' -m '" + file.string() + "' -t '" + comment + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return shell::base64::encode(read_text(file.string() + ".minisig"));
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace ostrel::testing
