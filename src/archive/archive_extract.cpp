/*
 * Unpacks an archive into a destination folder and answers a count of entries. ZIP has a reader of
 * its own; TAR, 7z and RAR share one libarchive loop, steered by a Rules value for each format.
 * Both ways split an entry's name into parts, judge it, and hand the parts to Destination. Folders
 * and files are written as they are met, while links are queued and made after the last entry. The
 * first error ends the run and is answered as the user's text.
 */
#include "archive/destination.h"
#include "archive/entry_path.h"
#include "archive/format.h"
#include "archive/libarchive_reader.h"
#include "archive/operations.h"
#include "archive/rar5_encryption.h"
#include "archive/rar_errors.h"
#include "archive/system_error.h"
#include "archive/zip_reader.h"

#include <sys/stat.h>

#include <array>
#include <limits>

namespace ostrel::archive {

namespace {

// Longest symbolic-link target a ZIP entry may carry.
constexpr std::size_t kMaxLinkTarget = 4096;

std::expected<std::string, std::string> read_small(ByteSource& source) {
  std::string out;
  std::array<std::uint8_t, 1024> block{};
  for (;;) {
    auto n = source.read(block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(block.data()), *n);
    // Checked after each block, so a target of exactly 4096 bytes passes and an endless one is
    // dropped at 5120 bytes at most.
    if (out.size() > kMaxLinkTarget) return std::unexpected(zip_invalid("Invalid file path"));
  }
}

std::expected<std::uint32_t, std::string> extract_zip(const std::string& path, Destination& dest) {
  auto reader = ZipReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  const auto& entries = reader->entries();
  // Folder modes are applied at the end: a folder stored read-only must not stop its own content.
  std::vector<std::pair<Parts, mode_t>> folder_modes;
  const std::string invalid_path = zip_invalid("Invalid file path");
  // The file system's refusals carry the ZIP code's "i/o error: " form.
  auto text_of = [&](const WriteError& e) {
    // A path that Destination finds to escape gets the same answer as a name refused below. Kinds
    // other than these two keep their text unchanged.
    return e.kind == WriteError::Kind::Escapes  ? invalid_path
           : e.kind == WriteError::Kind::System ? zip_io(e.text)
                                                : e.text;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    // Opened before the name is judged, and for folders too, so that trouble with the entry
    // itself, such as encryption, is reported ahead of a bad path.
    auto content = reader->open_entry(i);
    if (!content) return std::unexpected(content.error());
    EntryPath name = split_entry_name(e.name);
    // A ".." that stays inside is accepted here: "a/../b" passes, while "../b" climbs above the
    // folder and ends the extraction.
    if (name.has_nul || name.absolute || name.climbs) return std::unexpected(invalid_path);
    auto mode = e.unix_mode();
    // Starts as success and stays so for a symbolic link, whose making can fail only later, in
    // make_links.
    WriteStatus written;
    if (e.is_dir()) {
      written = dest.make_directory(name.parts, std::nullopt);
      if (written && mode) folder_modes.emplace_back(name.parts, *mode);
    } else if (mode && S_ISLNK(*mode)) {
      auto target = read_small(**content);
      if (!target) return std::unexpected(target.error());
      // Held back until the files are written, so that a later entry "x/y" is not written through
      // a link "x" from the same archive.
      dest.queue_symlink(name.parts, std::move(*target));
    } else {
      written = dest.write_file(name.parts, **content, mode, std::nullopt);
    }
    if (!written) return std::unexpected(text_of(written.error()));
  }
  // Links come before the folder modes, since making a link needs a folder that can still be
  // written to.
  if (auto links = dest.make_links(); !links) return std::unexpected(text_of(links.error()));
  for (const auto& [parts, folder_mode] : folder_modes) {
    if (auto applied = dest.make_directory(parts, folder_mode); !applied)
      return std::unexpected(text_of(applied.error()));
  }
  // The count is that of the directory, folder entries included.
  return static_cast<std::uint32_t>(std::min<std::size_t>(entries.size(), std::numeric_limits<std::uint32_t>::max()));
}

// How each libarchive-read format treats names and links that lead out of the folder.
struct Rules {
  ReadFormat format;
  // What an entry with a ".." part does (TAR skips it; 7z stops); RAR drops a part that climbs above
  // the folder and keeps the rest of the name.
  enum class Climb { Skip, Stop, Drop } climb;
  bool absolute_stops;  // 7z refuses absolute names; TAR and RAR drop the leading "/"
  // When set, folder entries are passed over: they are neither made here nor counted.
  bool skip_directories;
  // Set for RAR alone; the callers for TAR and 7z answer 0 whatever the loop returns.
  bool count_files;
};

// The wording depends on the format: TAR names the destination folder, 7z names the entry, and RAR
// names neither.
std::string escape_text(const Rules& rules, const Destination& dest, std::string_view name) {
  switch (rules.format) {
    case ReadFormat::Tar:
    case ReadFormat::TarGz: return "trying to unpack outside of destination path: " + dest.root().string();
    case ReadFormat::SevenZip: return "Arşiv girdisi hedef klasörün dışına çıkıyor: " + std::string(name);
    case ReadFormat::Rar: return "Could not create file";
  }
  return "Unknown error";
}

std::expected<std::uint32_t, std::string> extract_with_libarchive(const std::string& path, Destination& dest,
                                                                  const Rules& rules) {
  const bool rar = rules.format == ReadFormat::Rar;
  auto reader = LibarchiveReader::open(path, rules.format);
  if (!reader) return std::unexpected(rar ? rar_phrase(RarStage::Open, reader.error()) : reader.error());
  auto failure = [&](const WriteError& e, std::string_view stored) -> std::string {
    // Errors from make_links arrive after the loop, when no entry is current and stored is empty;
    // the error's own text then takes the place of the name.
    if (e.kind == WriteError::Kind::Escapes) return escape_text(rules, dest, stored.empty() ? e.text : stored);
    // For RAR, trouble in the packed data and trouble in writing the file are phrased as different
    // stages.
    if (rar) return rar_phrase(e.kind == WriteError::Kind::Source ? RarStage::Data : RarStage::Write, e.text);
    return e.kind == WriteError::Kind::System ? zip_io(e.text) : e.text;
  };
  // RAR 5 entries with encrypted data are not marked so by libarchive; the archive's headers tell.
  const auto rar5 = rar ? rar5_encryption(path) : std::nullopt;
  // With encrypted headers not even the names can be read, so the answer is given before the first
  // entry is asked for.
  if (rar5 && rar5->headers) return std::unexpected(std::string(kRarPasswordMissing));
  std::uint32_t count = 0;
  std::size_t entries = 0;
  bool first = true;
  for (;; first = false) {
    auto next = reader->next();
    if (!next) {
      if (!rar) return std::unexpected(next.error());
      // A RAR that fails at its very first entry is reported as one that could not be opened; a
      // later failure counts as a damaged header.
      return std::unexpected(rar_phrase(first ? RarStage::Open : RarStage::Header, next.error()));
    }
    archive_entry* entry = *next;
    if (!entry) break;
    // Taken before any entry is skipped, because rar5->file looks entries up by their position
    // among all of them. Counting only the written ones would shift the answers after the first
    // skipped folder.
    const std::size_t index = entries++;
    std::string stored = reader->path_of(entry);
    EntryPath name = split_entry_name(stored);
    if (name.has_nul) return std::unexpected(escape_text(rules, dest, stored));
    if (name.absolute && rules.absolute_stops) return std::unexpected(escape_text(rules, dest, stored));
    // TAR and 7z judge every ".." part, RAR only one that climbs above the folder.
    if (rar ? name.climbs : name.has_dotdot) {
      // Drop has no branch of its own: for "../a" TAR goes on to the next entry, 7z stops, and RAR
      // carries on below with name.parts.
      if (rules.climb == Rules::Climb::Skip) continue;
      if (rules.climb == Rules::Climb::Stop) return std::unexpected(escape_text(rules, dest, stored));
    }
    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // An entry with a hard-link target is treated as a link whatever type it reports, so it must
    // not be skipped as a folder here.
    if (type == AE_IFDIR && !hardlink) {
      if (rules.skip_directories) continue;
      if (name.parts.empty()) continue;
    }
    if (rar && (archive_entry_is_encrypted(entry) || (rar5 && rar5->file(index))))
      return std::unexpected(std::string(kRarPasswordMissing));
    if (name.parts.empty()) continue;  // the folder itself ("./" and the like)

    WriteStatus written;
    if (hardlink) {
      // A hard link points to another name in the archive, so its target is split and judged by
      // the same rules as the entry's name. A symbolic link's target is passed on as stored.
      EntryPath target = split_entry_name(hardlink);
      if (target.has_nul || (target.absolute && rules.absolute_stops))
        return std::unexpected(escape_text(rules, dest, stored));
      if (rar ? target.climbs : target.has_dotdot) {
        if (rules.climb == Rules::Climb::Skip) continue;
        if (rules.climb == Rules::Climb::Stop) return std::unexpected(escape_text(rules, dest, stored));
      }
      dest.queue_hardlink(name.parts, target.parts);
      // Queued links skip the count at the end of the loop; make_links reports how many it made,
      // and that number is added afterwards.
      continue;
    }
    if (type == AE_IFDIR) {
      written = dest.make_directory(name.parts, std::nullopt);
    } else if (type == AE_IFLNK) {
      dest.queue_symlink(name.parts, reader->link_target_of(entry));
      continue;
    } else if (type == AE_IFREG) {
      std::optional<mode_t> mode;
      // Permission bits of 0 are taken as "none stored", so the file is written without a mode
      // from the archive.
      if (auto perm = archive_entry_perm(entry); perm != 0) mode = perm;
      std::optional<timespec> mtime;
      if (archive_entry_mtime_is_set(entry))
        mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
      // The content is streamed from the reader's current entry, so it has to be written before
      // next() moves on.
      written = dest.write_file(name.parts, reader->data(), mode, mtime);
    } else {
      continue;  // devices, pipes and sockets are not recreated from an archive
    }
    if (!written) return std::unexpected(failure(written.error(), stored));
    if (rules.count_files) ++count;
  }
  auto links = dest.make_links();
  if (!links) return std::unexpected(failure(links.error(), ""));
  if (rules.count_files) count += static_cast<std::uint32_t>(*links);
  return count;
}

}  // namespace

std::expected<std::uint32_t, std::string> archive_extract(const std::string& path, const std::string& dest_folder) {
  if (auto refused = special_file_refusal(path)) return std::unexpected(*refused);
  auto dest = Destination::open(dest_folder);
  if (!dest) return std::unexpected(dest.error());
  std::string format = fmt_of(path);
  if (format == "zip") return extract_zip(path, *dest);
  if (format == "tar" || format == "tar.gz") {
    // The three flags are absolute_stops, skip_directories and count_files, in that order.
    Rules rules{format == "tar" ? ReadFormat::Tar : ReadFormat::TarGz, Rules::Climb::Skip, false, false, false};
    if (auto r = extract_with_libarchive(path, *dest, rules); !r) return r;
    return 0;
  }
  if (format == "7z") {
    Rules rules{ReadFormat::SevenZip, Rules::Climb::Stop, true, false, false};
    if (auto r = extract_with_libarchive(path, *dest, rules); !r) return r;
    return 0;
  }
  if (format == "rar")
    return extract_with_libarchive(path, *dest, {ReadFormat::Rar, Rules::Climb::Drop, false, true, true});
  return std::unexpected("Desteklenmeyen format: " + format);
}

}  // namespace ostrel::archive
