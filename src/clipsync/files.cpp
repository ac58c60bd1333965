#include "clipsync/files.h"

#include "platform/fd.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::clipsync {

namespace {

std::string as_text(const std::string& bytes) {
  g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  return valid;
}

}  // namespace

std::string display_name(const std::filesystem::path& path) {
  std::string last = path.filename().string();
  if (last.empty() || last == "." || last == "..") return "dosya";
  return as_text(last);
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const std::filesystem::path& path,
                                                                   std::uint64_t limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[1 << 16];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
  return std::unexpected(std::string("dosya boyut sınırını aştı"));
}

std::string list_fingerprint(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    struct stat st {};
    bool known = ::stat(p.c_str(), &st) == 0;
    out += as_text(p.string());
    out += '|';
    out += std::to_string(known ? static_cast<std::uint64_t>(st.st_size) : 0);
    out += '|';
    out += known ? std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) : std::string("none");
    out += ';';
  }
  return out;
}

}  // namespace ostrel::clipsync
