#include "app/output_redaction.h"

#include "platform/redact.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel::output_redaction {

namespace {

// Writes every byte, retrying interrupted and short writes. A gone reader drops the output: the
// program goes on as it would have with an output nobody reads.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The reader: lets each pipe out to its real output until every writer of both has gone.
[[noreturn]] void relay(int out_pipe, int err_pipe) {
  // Its own name, so that neither a user nor a check for running instances takes it for the program.
  ::prctl(PR_SET_NAME, kReaderName, 0, 0, 0);
  // Ctrl-C and a hang-up end the program, whose last words this process still has to let out; it ends
  // by itself once they are out. A real output that is gone is an error of write(), not a signal.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct Stream {
    int pipe;
    int real;
    redact::LineRedactor redactor;
  } streams[] = {{out_pipe, STDOUT_FILENO, redact::LineRedactor()}, {err_pipe, STDERR_FILENO, redact::LineRedactor()}};
  char buffer[64 * 1024];
  int open = 2;
  while (open > 0) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = {streams[i].pipe, POLLIN, 0};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      auto& s = streams[i];
      if (s.pipe < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(s.pipe, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n > 0) {
        write_all(s.real, s.redactor.feed(std::string_view(buffer, static_cast<std::size_t>(n))));
        continue;
      }
      write_all(s.real, s.redactor.finish());
      ::close(s.pipe);
      s.pipe = -1;
      --open;
    }
  }
  ::_exit(0);
}

}  // namespace

bool install() {
  // A program started with a standard descriptor closed would get a pipe end under that number and then
  // write into its own reader's input: the numbers are taken first.
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) != fd) return false;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return false;
  }
  if (pid == 0) {
    // The reader holds no write end, or it would never see the end of its input.
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(STDIN_FILENO);
    relay(out_pipe[0], err_pipe[0]);
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  // dup2 leaves the new descriptors inheritable, so the web processes write into the pipes too.
  ::dup2(out_pipe[1], STDOUT_FILENO);
  ::dup2(err_pipe[1], STDERR_FILENO);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Standard output keeps the buffering it would have had on the terminal: a line at a time.
  if (terminal) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

}  // namespace ostrel::output_redaction
