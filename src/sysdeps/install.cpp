/*
 * Runs the distribution's install command through pkexec and turns the outcome into text. install
 * looks up the command and then pkexec, and returns an error before anything is spawned if either
 * is absent. run_captured starts the child, drains both of its output pipes until they close, and
 * only then reaps it for the exit code.
 */
#include "sysdeps/install.h"

#include "platform/fd.h"
#include "platform/text.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace ostrel::sysdeps {
namespace {

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::expected<ProcessOutput, std::string> run_captured(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copies, so the child keeps its stdout and stderr while
  // the original pipe descriptors close at exec.
  posix_spawn_file_actions_adddup2(&spawn.actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err_write.get(), STDERR_FILENO);

  std::string program_text = program.string();
  std::vector<std::string> argv_text = {program_text};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program_text.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  // The parent's write ends must go before reading starts: while one stays open, its pipe never
  // reports end of file and the loop below would not end.
  out_write.reset();
  err_write.reset();
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));

  ProcessOutput result;
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll ignores a negative descriptor, so the finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;  // closed by its owner at the end
        --open_streams;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  // A child ended by a signal has no exit status and yields -1, which install reports as a
  // failure.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::expected<std::string, std::string> install(const linux_probes::Host& host) {
  auto cmd = linux_probes::install_cmd(host);
  if (!cmd) return std::unexpected(std::string("Bu dağıtım için otomatik kurulum tanımlı değil"));
  auto pkexec = linux_probes::find_pkexec(host);
  if (!pkexec) return std::unexpected(std::string("pkexec bulunamadı (polkit gerekli)"));

  auto run = run_captured(*pkexec, {"sh", "-c", *cmd});
  if (!run) return std::unexpected("pkexec çalıştırılamadı: " + run.error());
  std::string out = text::repair_utf8(run->out);
  std::string err = text::repair_utf8(run->err);
  if (run->code == 0) return out;
  // 126: the user dismissed the authentication prompt; 127: it could not be shown or run.
  if (run->code == 126 || run->code == 127) return std::unexpected(std::string("Kurulum iptal edildi"));
  // A blank stderr explains nothing, so stdout stands in: code 1 with an empty err and "disk full"
  // in out ends the message in "(kod 1): disk full".
  const std::string& detail = text::trim(err).empty() ? out : err;
  return std::unexpected("Kurulum başarısız (kod " + std::to_string(run->code) + "): " + detail);
}

}  // namespace ostrel::sysdeps
