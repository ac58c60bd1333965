#include "platform/atomic_file.h"

#include "platform/fd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ostrel::files {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       std::filesystem::perms mode) {
  auto fail = [&](std::string_view what, int err) {
    return std::unexpected(fmt::format("{}: {}: {}", target.string(), what, std::strerror(err)));
  };
  auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create a temporary file", errno);
  std::string temp(name.data());
  auto discard = [&](std::string_view what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(what, err);
  };
  // mkstemp makes 0600; secrets stay that way, other files get their mode before anyone can see them.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return discard("cannot set the file mode", errno);
  if (auto written = fd::write_all(fd, bytes); !written) return discard("cannot write", written.error());
  if (::fsync(fd) != 0) return discard("cannot flush", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot close", err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot replace", err);
  }
  // The rename itself lives in the folder: flush that too, so a crash right after cannot bring the old
  // file back. A folder that cannot be flushed does not undo a completed replacement.
  int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace ostrel::files
