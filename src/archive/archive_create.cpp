/*
 * Packs files and folders into a ZIP or a gzip-compressed TAR. Each item is walked by walk_item,
 * which calls a packer for the folders and files it finds; the packer turns them into entries and
 * pulls file content through a FileSource. ZIP names pass a check before they reach the ZIP
 * writer, while TAR entries go to libarchive, whose bytes come back through a callback. Both end
 * in the same OutputFile, which is committed last, once packing has succeeded.
 */
#include "archive/entry_path.h"
#include "archive/operations.h"
#include "archive/output_file.h"
#include "archive/source_walk.h"
#include "archive/zip_writer.h"
#include "platform/text.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

namespace ostrel::archive {
namespace fs = std::filesystem;

namespace {

class ZipPacker final : public WalkVisitor {
 public:
  explicit ZipPacker(ZipWriter& writer) : writer_(writer) {}
  Status directory(const std::string& name, const fs::path&, const struct stat&) override {
    // The trailing slash is what marks a ZIP entry as a folder.
    return writer_.add_directory(name + "/");
  }
  Status file(const std::string& name, const fs::path&, const struct stat& info, FileSource& source) override {
    // Known too large before a byte is compressed; the writer checks again while copying.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxZipEntrySize)
      return std::unexpected(std::string(kLargeFileRefusal));
    return writer_.add_file(name, source);
  }

 private:
  ZipWriter& writer_;
};

// ZIP names are text: invalid UTF-8 is replaced and "\" becomes "/". A file name that holds "\" can
// thereby become a name that leaves the folder it is unpacked into (..\..\x turns into ../../x,
// \etc into /etc), which other tools would follow: such an item is refused, naming it.
std::expected<std::string, std::string> zip_name(std::string_view raw, const fs::path& path) {
  std::string name = text::repair_utf8(raw);
  for (char& c : name)
    if (c == '\\') c = '/';
  // Split after the replacement, so that "..\x" is seen as the parts ".." and "x". A ".." part is
  // refused wherever it stands, so "a\..\b" is refused too, although it would stay inside the
  // folder.
  EntryPath parts = split_entry_name(name);
  if (parts.absolute || parts.has_dotdot)
    return std::unexpected("Bu öğenin ZIP arşivindeki adı hedef klasörün dışına çıkar, eklenmedi: " + path.string());
  return name;
}

// Stands between the walk and ZipPacker, so that folder and file names alike pass zip_name before
// an entry is begun.
class ZipNamePacker final : public WalkVisitor {
 public:
  explicit ZipNamePacker(ZipPacker& inner) : inner_(inner) {}
  Status directory(const std::string& name, const fs::path& path, const struct stat& info) override {
    auto zip = zip_name(name, path);
    if (!zip) return std::unexpected(zip.error());
    return inner_.directory(*zip, path, info);
  }
  Status file(const std::string& name, const fs::path& path, const struct stat& info, FileSource& source) override {
    auto zip = zip_name(name, path);
    if (!zip) return std::unexpected(zip.error());
    return inner_.file(*zip, path, info, source);
  }

 private:
  ZipPacker& inner_;
};

Status create_zip(OutputFile& out, const std::vector<std::string>& items, const FileIds& leave_out) {
  // The writer gets one time, that of the start of packing; the packers hand it no modification
  // times from the files' stat data.
  auto [dos_time, dos_date] = dos_time_of(std::time(nullptr));
  ZipWriter writer(out, dos_time, dos_date);
  ZipPacker packer(writer);
  ZipNamePacker named(packer);
  for (const auto& item : items) {
    if (auto r = walk_item(item, item_entry_name(item), leave_out, named); !r) return r;
  }
  // A ZIP's central directory stands behind the entries it lists, so finishing waits for the last
  // item.
  return writer.finish();
}

struct WriteFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's output goes through the output file; its error text is kept for the answer.
struct Sink {
  OutputFile& out;
  std::string error;
};

// The write callback given to archive_write_open. Returning -1 makes the running libarchive call
// fail, and the text kept in the sink then explains why; returning the full length says that
// nothing is left to send again.
la_ssize_t sink_write(struct archive*, void* data, const void* buffer, size_t length) {
  auto* sink = static_cast<Sink*>(data);
  auto r = sink->out.write(std::span(static_cast<const std::uint8_t*>(buffer), length));
  if (!r) {
    sink->error = r.error();
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

class TarPacker final : public WalkVisitor {
 public:
  TarPacker(struct archive* a, Sink& sink) : a_(a), sink_(sink) {}
  Status directory(const std::string& name, const fs::path&, const struct stat& info) override {
    return header(name.ends_with('/') ? name : name + "/", info);
  }
  Status file(const std::string& name, const fs::path&, const struct stat& info, FileSource& source) override {
    // The header comes first and fixes the entry's size from the stat data. If the file changes
    // while it is read, libarchive drops bytes beyond that size and fills a shorter file up with
    // zeros.
    if (auto h = header(name, info); !h) return h;
    // Allocated with the first file, so an archive of folders alone needs no buffer.
    if (block_.empty()) block_.resize(256 * 1024);
    auto& block = block_;
    for (;;) {
      auto n = source.read(block);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (archive_write_data(a_, block.data(), *n) < 0) return std::unexpected(failure());
    }
    if (archive_write_finish_entry(a_) < ARCHIVE_WARN) return std::unexpected(failure());
    return {};
  }

 private:
  Status header(const std::string& name, const struct stat& info) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_copy_stat(entry.get(), &info);
    archive_entry_copy_pathname(entry.get(), name.c_str());
    // The stat data give a folder the size of its own listing on disk, often 4096, but no content
    // follows a folder's header.
    if (S_ISDIR(info.st_mode)) archive_entry_set_size(entry.get(), 0);
    // libarchive's codes fall with severity (OK 0, WARN -20, FAILED -25, FATAL -30), so this test
    // lets a warning pass and stops at real failures.
    if (archive_write_header(a_, entry.get()) < ARCHIVE_WARN) return std::unexpected(failure());
    return {};
  }
  // The output file's error goes first, because libarchive itself knows no more than that the
  // callback failed. Its own text may be null, which must not reach std::string.
  std::string failure() const {
    if (!sink_.error.empty()) return sink_.error;
    const char* text = archive_error_string(a_);
    return text ? text : "Unknown error";
  }

  struct archive* a_;
  Sink& sink_;
  std::vector<std::uint8_t> block_;  // reused by every file
};

Status create_tar_gz(OutputFile& out, const std::vector<std::string>& items, const FileIds& leave_out) {
  std::unique_ptr<struct archive, WriteFree> a(archive_write_new());
  Sink sink{out, {}};
  auto failure = [&]() -> std::string {
    if (!sink.error.empty()) return sink.error;
    const char* text = archive_error_string(a.get());
    return text ? text : "Unknown error";
  };
  // Filter, format and block settings have to be in place before the archive is opened. A last
  // block size of 1 keeps libarchive from padding the end of the output to a full block.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "compression-level", "6") != ARCHIVE_OK ||
      archive_write_set_format_gnutar(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK)
    return std::unexpected(failure());
  if (archive_write_open(a.get(), &sink, nullptr, sink_write, nullptr) != ARCHIVE_OK) return std::unexpected(failure());
  TarPacker packer(a.get(), sink);
  for (const auto& item : items) {
    std::string name = text::repair_utf8(item_entry_name(item));
    if (auto r = walk_item(item, name, leave_out, packer); !r) return r;
  }
  // Closing writes the two zero blocks that end the archive and finishes the gzip stream.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::unexpected(failure());
  // The last compressed bytes reach the output file during the close, so the flush has to follow
  // it.
  return out.flush();
}

}  // namespace

Status archive_create(const std::string& format, const std::string& output, const std::vector<std::string>& items) {
  // Checked before the output file is created, so an unknown format leaves the disk as it was.
  if (format != "zip" && format != "tar.gz") return std::unexpected("Oluşturma için desteklenmeyen format: " + format);
  auto out = OutputFile::create(output);
  if (!out) return std::unexpected(out.error());
  // The output may lie inside a folder being packed, as when docs is packed into docs/a.zip. The
  // new file and an older archive at that path are therefore handed to the walk as device and
  // inode pairs, which hold whatever path leads to them.
  FileIds leave_out{{out->device(), out->inode()}};
  struct stat existing {};
  if (::stat(output.c_str(), &existing) == 0) leave_out.insert({existing.st_dev, existing.st_ino});
  auto packed = format == "zip" ? create_zip(*out, items, leave_out) : create_tar_gz(*out, items, leave_out);
  if (!packed) return packed;  // the temporary file goes with out; an older archive stays as it was
  return out->commit();
}

}  // namespace ostrel::archive
