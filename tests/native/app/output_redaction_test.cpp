// The redacting reader between the program and its outputs, in a process of its own as the program
// has it: what the program and its children write comes out masked, in order and whole, also when the
// program crashes with an unfinished line.

#include "app/output_redaction.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace ostrel {
namespace {

struct Outputs {
  std::string out, err;
  int status = 0;
};

// Runs `body` in a child process whose standard output and error are pipes read here, after the child
// put the redactor in place; answers everything that came through until every writer was gone. The
// child is forked, not started from a program as tests/native/child_process.h starts its children: what
// runs in it is this test's own code, the redactor included, and its exit status (a crash) is checked.
Outputs run_redacted(const std::function<void()>& body) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    if (!output_redaction::install()) ::_exit(90);
    body();
    std::exit(0);
  }
  ::close(out[1]);
  ::close(err[1]);
  Outputs result;
  std::string* into[] = {&result.out, &result.err};
  pollfd fds[] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int open = 2;
  while (open > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 || ::poll(fds, 2, static_cast<int>(left)) <= 0) {
      ADD_FAILURE() << "the outputs did not end within 20 s";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::waitpid(pid, &result.status, 0);
  return result;
}

void say(int fd, std::string_view text) {
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputRedaction, WhatTheProgramAndItsChildrenPrintIsMaskedInOrderToTheLastByte) {
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string out, err;
    int signal;
  } cases[] = {
      {"a normal exit, with stdio's buffer flushed by exit()",
       [] {
         std::printf("one ws://h/hubs?access_token=SECRET-1 two\n");
         std::fprintf(stderr, "Authorization: Bearer SECRET-2-abcdefghijklmnop\n");
         std::printf("unfinished access_token=SECRET-3");
       },
       "one ws://h/hubs?access_token=*** two\nunfinished access_token=***", "Authorization: Bearer ***\n", 0},
      {"a child process, as a web process, writing into the inherited outputs",
       [] {
         say(STDOUT_FILENO, "before\n");
         EXPECT_EQ(std::system("printf 'child ?token=SECRET-4&x=1\\n'; printf 'to err access_token=SECRET-5\\n' >&2"),
                   0);
         say(STDOUT_FILENO, "after\n");
       },
       "before\nchild ?token=***&x=1\nafter\n", "to err access_token=***\n", 0},
      {"a crash after a line cut in the middle of its token",
       [] {
         say(STDERR_FILENO, "first\nlast access_tok");
         say(STDERR_FILENO, "en=SECRET-");
         say(STDERR_FILENO, "6 tail");
         const rlimit no_core{0, 0};
         ::setrlimit(RLIMIT_CORE, &no_core);
         ::signal(SIGSEGV, SIG_DFL);
         ::raise(SIGSEGV);
       },
       "", "first\nlast access_token=*** tail", SIGSEGV},
  };
  for (const auto& c : cases) {
    Outputs got = run_redacted(c.body);
    EXPECT_EQ(got.out, c.out) << c.name;
    EXPECT_EQ(got.err, c.err) << c.name;
    if (c.signal) {
      EXPECT_TRUE(WIFSIGNALED(got.status) && WTERMSIG(got.status) == c.signal) << c.name;
    } else {
      EXPECT_TRUE(WIFEXITED(got.status) && WEXITSTATUS(got.status) == 0) << c.name << ": " << got.status;
    }
  }
}

}  // namespace
}  // namespace ostrel
