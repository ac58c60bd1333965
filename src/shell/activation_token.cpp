#include "shell/activation_token.h"

#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrel::activation {

std::filesystem::path token_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && text::is_utf8(runtime)) return std::filesystem::path(runtime) / std::string(kFileName);
  // The shared temporary folder holds every user's files: the name carries this user's id.
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  return folder / (std::string(kFileName) + "-" + std::to_string(::getuid()));
}

bool has_deep_link(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].size() >= kLinkPrefix.size() && args[i].compare(0, kLinkPrefix.size(), kLinkPrefix) == 0)
      return true;
  }
  return false;
}

bool hand_off(const std::optional<std::string>& token, std::span<const std::string> args,
              const std::filesystem::path& path) {
  if (!token || token->empty() || !has_deep_link(args)) return false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  // A file planted under the name by another user would hand them the token: only this user's own
  // regular file is written, and it holds no wider rights than 0600.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || ::fchmod(fd, 0600) != 0 ||
      ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return false;
  }
  const char* p = token->data();
  std::size_t left = token->size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return ok;
}

std::optional<std::string> take(const std::filesystem::path& path) {
  std::optional<std::string> token;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    // Another user's file is not a token of this user's launch, and not ours to remove.
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
      ::close(fd);
      return std::nullopt;
    }
    std::string content;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    if (n == 0 && text::is_utf8(content)) {
      auto trimmed = text::trim(content);
      if (!trimmed.empty()) token = std::string(trimmed);
    }
  }
  ::unlink(path.c_str());
  return token;
}

}  // namespace ostrel::activation
