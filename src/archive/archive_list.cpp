/*
 * Lists an archive's entries as rows of name, size and folder flag without unpacking them. The
 * format chooses the way: ZIP rows come from the entries read at opening, while TAR and RAR are
 * stepped through with libarchive until it answers a null entry. An error part way discards the
 * rows gathered so far, so a caller gets a full list or a message. to_json then shapes a single
 * row for the page.
 */
#include "archive/format.h"
#include "archive/libarchive_reader.h"
#include "archive/operations.h"
#include "archive/rar_errors.h"
#include "archive/zip_reader.h"
#include "base/record.h"
#include "platform/text.h"

#include <tuple>

namespace ostrel::archive {

namespace {

std::expected<std::vector<ArchiveEntry>, std::string> list_zip(const std::string& path) {
  auto reader = ZipReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<ArchiveEntry> rows;
  rows.reserve(reader->entries().size());
  for (std::size_t i = 0; i < reader->entries().size(); ++i) {
    // Opening checks what extraction would meet first: encryption, the method, the local header.
    if (auto entry = reader->open_entry(i); !entry) return std::unexpected(entry.error());
    const ZipEntry& e = reader->entries()[i];
    // Names are stored as raw bytes, while JSON text has to be UTF-8, hence the repair.
    rows.push_back({text::repair_utf8(e.name), e.uncompressed_size, e.is_dir()});
  }
  return rows;
}

std::expected<std::vector<ArchiveEntry>, std::string> list_tar(const std::string& path, ReadFormat format) {
  auto reader = LibarchiveReader::open(path, format);
  if (!reader) return std::unexpected(reader.error());
  std::vector<ArchiveEntry> rows;
  for (;;) {
    auto entry = reader->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return rows;
    // An entry that carries no size is listed with 0.
    std::uint64_t size = archive_entry_size_is_set(*entry) ? static_cast<std::uint64_t>(archive_entry_size(*entry)) : 0;
    rows.push_back({text::repair_utf8(reader->path_of(*entry)), size, archive_entry_filetype(*entry) == AE_IFDIR});
  }
}

std::expected<std::vector<ArchiveEntry>, std::string> list_rar(const std::string& path) {
  auto reader = LibarchiveReader::open(path, ReadFormat::Rar);
  if (!reader) return std::unexpected(rar_phrase(RarStage::Open, reader.error()));
  std::vector<ArchiveEntry> rows;
  for (;;) {
    auto entry = reader->next();
    // No rows yet means that the first entry failed, which is told as a failure to open, as it is
    // in extraction.
    if (!entry) return std::unexpected(rar_phrase(rows.empty() ? RarStage::Open : RarStage::Header, entry.error()));
    if (!*entry) return rows;
    rows.push_back({text::repair_utf8(reader->path_of(*entry)), static_cast<std::uint64_t>(archive_entry_size(*entry)),
                    archive_entry_filetype(*entry) == AE_IFDIR});
  }
}

}  // namespace

// The field table is static: it is built at the first call and shared by all later rows.
json to_json(const ArchiveEntry& entry) {
  static const auto fields =
      std::tuple{record::required("name", &ArchiveEntry::name), record::required("size", &ArchiveEntry::size),
                 record::required("isDir", &ArchiveEntry::is_dir)};
  return record::write(entry, fields);
}

std::expected<std::vector<ArchiveEntry>, std::string> archive_list(const std::string& path) {
  if (auto refused = special_file_refusal(path)) return std::unexpected(*refused);
  std::string format = fmt_of(path);
  if (format == "zip") return list_zip(path);
  if (format == "tar") return list_tar(path, ReadFormat::Tar);
  if (format == "tar.gz") return list_tar(path, ReadFormat::TarGz);
  if (format == "rar") return list_rar(path);
  // 7z can be extracted but not listed, so it gets a hint to extract directly, and no reader is
  // opened for it.
  if (format == "7z") return std::unexpected("7z için önizleme yok — doğrudan çıkarın.");
  return std::unexpected("Desteklenmeyen format: " + format);
}

}  // namespace ostrel::archive
