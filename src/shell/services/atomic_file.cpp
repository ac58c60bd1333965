/*
 * Writes the bytes to a hidden temporary file beside the target and renames it over the target as
 * the last step, so a reader finds the old content or the new, never a part.
 */
#include "shell/services/atomic_file.h"

#include "platform/fd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ostrel::shell {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       std::filesystem::perms mode) {
  auto fail = [&](std::string_view what, int err) {
    return std::unexpected(fmt::format("{}: {}: {}", target.string(), what, std::strerror(err)));
  };
  // rename() works only within one file system, so the temporary file is made in the target's own
  // folder; a bare "a.txt" uses "." and gives the pattern "./.a.txt.XXXXXX".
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
  // Flushed before the rename, so that the target's name does not come to stand for data still on
  // its way to the disk.
  if (::fsync(fd) != 0) return discard("cannot flush", errno);
  if (::close(fd) != 0) {
    // unlink() may overwrite errno, so it is kept first.
    int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot close", err);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return fail("cannot replace", err);
  }
  return {};
}

}  // namespace ostrel::shell
