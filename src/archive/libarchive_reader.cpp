#include "archive/libarchive_reader.h"

#include "archive/system_error.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace ostrel::archive {

namespace {

// The gzip decoder reads the file through a 32 KiB buffer.
constexpr std::size_t kReadBlock = 32 * 1024;

std::string text_of(struct archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "Unknown error";
}

}  // namespace

LibarchiveReader::LibarchiveReader(UniqueFd fd, std::unique_ptr<struct archive, Free> a)
    : fd_(std::move(fd)), a_(std::move(a)), data_(std::make_unique<Data>(a_.get())) {}

std::expected<LibarchiveReader, std::string> LibarchiveReader::open(const std::filesystem::path& path,
                                                                    ReadFormat format) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(system_text(errno));
  // A named pipe or a device that took the file's place since it was looked at would block the reader.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return std::unexpected(system_text(EINVAL));
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::unique_ptr<struct archive, Free> a(archive_read_new());
  if (!a) return std::unexpected(system_text(ENOMEM));
  switch (format) {
    case ReadFormat::Tar: archive_read_support_format_tar(a.get()); break;
    case ReadFormat::TarGz:
      archive_read_support_format_tar(a.get());
      // Appended rather than offered: the name says gzip, so the content is not asked.
      if (archive_read_append_filter(a.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK)
        return std::unexpected(text_of(a.get()));
      break;
    case ReadFormat::SevenZip: archive_read_support_format_7zip(a.get()); break;
    case ReadFormat::Rar:
      archive_read_support_format_rar(a.get());
      archive_read_support_format_rar5(a.get());
      break;
  }
  if (archive_read_open_fd(a.get(), fd.get(), kReadBlock) != ARCHIVE_OK) return std::unexpected(text_of(a.get()));
  return LibarchiveReader(std::move(fd), std::move(a));
}

std::expected<archive_entry*, std::string> LibarchiveReader::next() {
  archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a_.get(), &entry);
  if (rc == ARCHIVE_EOF) return nullptr;
  if (rc < ARCHIVE_WARN) return std::unexpected(text_of(a_.get()));
  return entry;
}

std::string LibarchiveReader::error_text() const { return text_of(a_.get()); }

ReadResult LibarchiveReader::Data::read(std::span<std::uint8_t> out) {
  la_ssize_t n = archive_read_data(a_, out.data(), out.size());
  if (n < 0) return std::unexpected(text_of(a_));
  return static_cast<std::size_t>(n);
}

std::string entry_path_of(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return "";
}

}  // namespace ostrel::archive
