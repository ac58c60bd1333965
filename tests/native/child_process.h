#pragma once
// A child process of a test (the stand-in service, the headless command runner), spoken to line by line
// over pipes to its standard input and output. Reads wait with a deadline; the child is stopped
// (SIGTERM, then waited for) when this object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wait.h"

#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace ostrel::testing {

class Child {
 public:
  // Starts args[0] (looked up on PATH) with this process's environment, the entries of `extra_env`
  // replacing or adding to it.
  explicit Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra_env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      auto name = entry.substr(0, entry.find('='));
      if (!extra_env.contains(name)) env_text.push_back(entry);
    }
    for (const auto& [k, v] : extra_env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (rc != 0) throw std::runtime_error("could not start " + args[0]);
  }
  ~Child() {
    stop();
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      ssize_t n = in_ < 0 ? -1 : ::write(in_, p, left);
      if (n <= 0) throw std::runtime_error("the child's input is closed");
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  // The next line of output, or empty when the deadline passes or the output ends first (ended() tells
  // which). A last line without its newline counts once the output ends.
  std::optional<std::string> read_line(std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, std::string());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Whether the child's output has ended.
  bool ended() const { return ended_; }

  // Closes the child's input: a command runner ends once it has answered what it was given.
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Waits until the child has ended by itself; false when the deadline passed first.
  bool wait_exit(std::chrono::milliseconds within) {
    if (pid_ <= 0) return true;
    int status = 0;
    if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, within)) return false;
    pid_ = -1;
    return true;
  }

  // Closes its input, sends SIGTERM and waits for it. Its output stays readable to its end.
  void stop() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool ended_ = false;
};

}  // namespace ostrel::testing
