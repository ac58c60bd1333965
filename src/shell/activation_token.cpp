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
  std::filesystem::path folder;
  if (runtime && text::is_utf8(runtime)) {
    folder = runtime;  // an empty value means the current directory
  } else {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
  }
  return folder / std::string(kFileName);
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
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return false;
  // A file that existed before keeps its mode on O_CREAT; make sure it holds no wider rights.
  ::fchmod(file.get(), 0600);
  return fd::write_all(file.get(), *token).has_value();
}

std::optional<std::string> take(const std::filesystem::path& path) {
  std::optional<std::string> token;
  if (UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); file) {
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
