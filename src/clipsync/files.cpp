/*
 * Names, opens, reads and fingerprints copied files. open_copied hands out a descriptor with the
 * size at that moment, and read_bounded reads from the descriptor, so replacing the path
 * afterwards does not change which file is read. A file can still grow after it was opened, so
 * read_bounded counts the bytes itself.
 */
#include "clipsync/files.h"

#include "platform/fd.h"
#include "platform/held_folder.h"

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
  // A path that ends in a slash has an empty filename, so it gets the generic name as well.
  if (last.empty() || last == "." || last == "..") return "dosya";
  return as_text(last);
}

std::expected<CopiedFile, std::string> open_copied(const std::filesystem::path& path) {
  // A bare name such as a.txt has no parent path; made absolute, it has a folder to open.
  const auto absolute = std::filesystem::absolute(path);
  auto folder = held::Folder::open_chosen(absolute.parent_path(), held::Make::No);
  if (!folder) return std::unexpected(std::string(std::strerror(folder.error())));
  auto fd = folder->open_regular(absolute.filename().string(), O_RDONLY, 0, held::Owner::Anyone);
  if (!fd) {
    if (fd.error() == held::kNotOwnRegularFile) return std::unexpected(std::string("sıradan bir dosya değil"));
    return std::unexpected(std::string(std::strerror(fd.error())));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return CopiedFile{std::move(*fd), static_cast<std::uint64_t>(st.st_size)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_bounded(const CopiedFile& file, std::uint64_t limit) {
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[1 << 16];
  // At exactly the limit one more read is needed to see the end. With a limit of 10, a 10-byte
  // file passes and an 11-byte one fails; the buffer never holds more than one 64 KiB chunk beyond
  // the limit.
  while (out.size() <= limit) {
    ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) return out;
    out.insert(out.end(), buffer, buffer + n);
  }
  return std::unexpected(std::string("dosya boyut sınırını aştı"));
}

// The order of the paths counts. A 5-byte file /a changed at 12 s and 7 ns adds "/a|5|12.7;", and
// one that cannot be examined adds "/a|0|none;".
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
