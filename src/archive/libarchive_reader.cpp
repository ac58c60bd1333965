#include "archive/libarchive_reader.h"

#include "archive/seven_zip_names.h"
#include "archive/system_error.h"
#include "platform/text.h"

#include <fcntl.h>
#include <locale.h>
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

// libarchive converts TAR names (a pax record is UTF-8) into the thread's character type and normalises
// them on the way. In the "C" character type that conversion cannot be made, and libarchive keeps the
// name's bytes as stored (with a warning): its TAR calls run in it, on this thread only.
class StoredBytesCharType {
 public:
  explicit StoredBytesCharType(ReadFormat format) {
    if (format != ReadFormat::Tar && format != ReadFormat::TarGz) return;
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale) previous_ = ::uselocale(c_locale);
  }
  ~StoredBytesCharType() {
    if (previous_) ::uselocale(previous_);
  }
  StoredBytesCharType(const StoredBytesCharType&) = delete;
  StoredBytesCharType& operator=(const StoredBytesCharType&) = delete;

 private:
  locale_t previous_ = nullptr;
};

std::string_view without_trailing_slash(std::string_view name) {
  return name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
}

// The entry's path as UTF-8 when libarchive can give it so, else its bytes.
std::string converted_path(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return "";
}

}  // namespace

LibarchiveReader::LibarchiveReader(UniqueFd fd, std::unique_ptr<struct archive, Free> a, ReadFormat format)
    : fd_(std::move(fd)), a_(std::move(a)), data_(std::make_unique<Data>(a_.get())), format_(format) {}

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
  StoredBytesCharType stored_bytes(format);
  if (archive_read_open_fd(a.get(), fd.get(), kReadBlock) != ARCHIVE_OK) return std::unexpected(text_of(a.get()));
  LibarchiveReader reader(std::move(fd), std::move(a), format);
  if (format == ReadFormat::SevenZip) reader.stored_names_ = seven_zip_names(path);
  return reader;
}

std::expected<archive_entry*, std::string> LibarchiveReader::next() {
  archive_entry* entry = nullptr;
  StoredBytesCharType stored_bytes(format_);
  int rc = archive_read_next_header(a_.get(), &entry);
  if (rc == ARCHIVE_EOF) return nullptr;
  if (rc < ARCHIVE_WARN) return std::unexpected(text_of(a_.get()));
  ++entries_read_;
  return entry;
}

std::string LibarchiveReader::path_of(archive_entry* entry) {
  switch (format_) {
    case ReadFormat::Tar:
    case ReadFormat::TarGz: {
      const char* raw = archive_entry_pathname(entry);
      return raw ? raw : "";
    }
    case ReadFormat::SevenZip: {
      std::string converted = converted_path(entry);
      if (!stored_names_ || entries_read_ == 0 || entries_read_ > stored_names_->size()) return converted;
      std::string stored = (*stored_names_)[entries_read_ - 1];
      // The header's list and libarchive's entries must be the same sequence: a plain ASCII name that
      // differs says they are not, and the reader's names are kept from here on.
      if (!converted.empty() && text::is_ascii(converted) &&
          without_trailing_slash(converted) != without_trailing_slash(stored)) {
        stored_names_.reset();
        return converted;
      }
      if (converted.ends_with('/') && !stored.ends_with('/')) stored += '/';
      return stored;
    }
    case ReadFormat::Rar: return converted_path(entry);
  }
  return converted_path(entry);
}

std::string LibarchiveReader::link_target_of(archive_entry* entry) const {
  const char* target =
      format_ == ReadFormat::Tar || format_ == ReadFormat::TarGz ? nullptr : archive_entry_symlink_utf8(entry);
  if (!target) target = archive_entry_symlink(entry);
  return target ? target : "";
}

std::string LibarchiveReader::error_text() const { return text_of(a_.get()); }

ReadResult LibarchiveReader::Data::read(std::span<std::uint8_t> out) {
  la_ssize_t n = archive_read_data(a_, out.data(), out.size());
  if (n < 0) return std::unexpected(text_of(a_));
  return static_cast<std::size_t>(n);
}

}  // namespace ostrel::archive
