#pragma once
// TAR, TAR.GZ, 7z and RAR reading through libarchive, with the format fixed by the caller (never
// guessed from the content).

#include "archive/byte_source.h"
#include "platform/fd.h"

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <memory>
#include <string>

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
  LibarchiveReader(UniqueFd fd, std::unique_ptr<struct archive, Free> a);

  UniqueFd fd_;  // declared first: the reader is freed before its file is closed
  std::unique_ptr<struct archive, Free> a_;
  std::unique_ptr<Data> data_;
};

// The entry's path as UTF-8 when the reader can give it so, else its bytes as stored.
std::string entry_path_of(archive_entry* entry);

}  // namespace ostrel::archive
