#include "shell/activation_token.h"

#include "platform/fd.h"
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
    if (args[i].size() >= kLinkPrefix.size() && args[i].compare(0, kLinkPrefix.size(), kLinkPrefix) == 0) return true;
  }
  return false;
}

bool hand_off(const std::optional<std::string>& token, std::span<const std::string> args,
              const std::filesystem::path& path) {
  if (!token || token->empty() || !has_deep_link(args)) return false;
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (!file) return false;
  // A file planted under the name by another user would hand them the token: only this user's own
  // regular file is written, and it holds no wider rights than 0600.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      ::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0)
    return false;
  return fd::write_all(file.get(), *token).has_value();
}

std::optional<std::string> take(const std::filesystem::path& path) {
  std::optional<std::string> token;
  if (UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)); file) {
    // Another user's file is not a token of this user's launch, and not ours to remove.
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    auto content = fd::read_all(file.get());
    if (content && text::is_utf8(*content)) {
      auto trimmed = text::trim(*content);
      if (!trimmed.empty()) token = std::string(trimmed);
    }
  }
  ::unlink(path.c_str());
  return token;
}

}  // namespace ostrel::activation
