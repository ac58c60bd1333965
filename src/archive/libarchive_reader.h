#pragma once
// TAR, TAR.GZ, 7z and RAR reading through libarchive, with the format fixed by the caller (never
// guessed from the content).

#include "archive/byte_source.h"
#include "platform/fd.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::archive {

enum class ReadFormat { Tar, TarGz, SevenZip, Rar };

class LibarchiveReader {
 public:
  // Opens the file: a system error gives the system's text, a refusal of the reader its own text.
  static std::expected<LibarchiveReader, std::string> open(const std::filesystem::path& path, ReadFormat format);

  // The next entry, or null at the end. The entry stays valid until the next call.
  std::expected<archive_entry*, std::string> next();
  // The content of the current entry.
  ByteSource& data() { return *data_; }
  // The reader's text for its last error.
  std::string error_text() const;

  // The current entry's path and link target as the archive stores them: TAR names as their bytes, 7z
  // names from the archive's own header, RAR names in UTF-8 as libarchive gives them. libarchive's own
  // conversion of UTF-8 and UTF-16 names folds them into NFC, which would rename a decomposed name and
  // make one file of two entries whose names differ only in that form.
  std::string path_of(archive_entry* entry);
  std::string link_target_of(archive_entry* entry) const;

 private:
  struct Free {
    void operator()(struct archive* a) const { archive_read_free(a); }
  };
  class Data final : public ByteSource {
   public:
    explicit Data(struct archive* a) : a_(a) {}
    ReadResult read(std::span<std::uint8_t> out) override;

   private:
    struct archive* a_;
  };
  LibarchiveReader(UniqueFd fd, std::unique_ptr<struct archive, Free> a, ReadFormat format);

  UniqueFd fd_;  // declared first: the reader is freed before its file is closed
  std::unique_ptr<struct archive, Free> a_;
  std::unique_ptr<Data> data_;
  ReadFormat format_;
  std::optional<std::vector<std::string>> stored_names_;  // 7z: the names of the header, in entry order
  std::size_t entries_read_ = 0;
};

}  // namespace ostrel::archive
