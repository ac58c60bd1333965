/*
 * Opening works from the end of the archive towards its start: read_directory finds the end
 * record, works out where the directory lies and fills entries_, then check_layout holds each
 * entry against its local header before the reader is handed out. open_entry later rereads one
 * local header to find the data and returns a stream that decodes it and checks it at the end.
 * Local header offsets and the directory offset count from base_offset_, so it must be set before
 * either of the other two runs. Failures travel back as error texts, and the first one stops the
 * work.
 */
#include "archive/zip_reader.h"

#include "archive/system_error.h"
#include "archive/zip_decoders.h"

#include <algorithm>
#include <array>

namespace ostrel::archive {

namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxComment = 0xFFFF;

// Bytes are joined one at a time, so the pointer needs no alignment and the host's byte order
// plays no part. The caller must have made sure the bytes exist. Bytes 50 4b give 0x4b50.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// The ZIP64 extended-information field fills in exactly the values whose ordinary field is all ones.
Status apply_zip64_extra(ZipEntry& e, const std::uint8_t* extra, std::size_t size) {
  std::size_t pos = 0;
  // The extra data is a run of blocks, each a two-byte id, a two-byte length and that many bytes.
  // Fewer than four bytes left over cannot hold another block and are ignored.
  while (pos + 4 <= size) {
    std::uint16_t id = le16(extra + pos);
    std::uint16_t len = le16(extra + pos + 2);
    pos += 4;
    // A block claiming more bytes than remain ends the walk without an error, and the values from
    // the ordinary header stand.
    if (pos + len > size) break;
    if (id == 0x0001) {
      const std::uint8_t* field = extra + pos;
      // The position moves only when a value is taken, because absent values leave no gap: if just
      // the header offset is all ones, it sits at byte 0 of the field, not at byte 16.
      std::size_t at = 0;
      auto next = [&](std::uint64_t& value) -> bool {
        if (at + 8 > len) return false;
        value = le64(field + at);
        at += 8;
        return true;
      };
      if (e.uncompressed_size == 0xFFFFFFFF && !next(e.uncompressed_size))
        return std::unexpected(zip_invalid("ZIP64 extra data field is too short"));
      if (e.compressed_size == 0xFFFFFFFF && !next(e.compressed_size))
        return std::unexpected(zip_invalid("ZIP64 extra data field is too short"));
      if (e.local_header_offset == 0xFFFFFFFF && !next(e.local_header_offset))
        return std::unexpected(zip_invalid("ZIP64 extra data field is too short"));
      return {};
    }
    pos += len;
  }
  // Without a ZIP64 block an all-ones value is no error here; it is kept as the number 0xFFFFFFFF.
  return {};
}

}  // namespace

// The high byte of made_by decides how external_attributes is read. Attributes of zero count as
// nothing recorded, whichever system is named.
std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  if (external_attributes == 0) return std::nullopt;
  switch (made_by >> 8) {
    case 3:  // Unix
      if ((external_attributes >> 16) == 0) return std::nullopt;
      // The mode fills the upper half: 0x81A40000 gives 0x81A4, which is 0100644.
      return external_attributes >> 16;
    case 0: {  // DOS: only the directory and read-only bits are recorded
      std::uint32_t mode = (external_attributes & 0x10) ? 040775u : 0100664u;
      // Read-only clears the three write bits, so 0100664 becomes 0100444 and 040775 becomes
      // 040555.
      if (external_attributes & 0x01) mode &= ~0222u;
      return mode;
    }
    default: return std::nullopt;
  }
}

std::expected<ZipReader, std::string> ZipReader::open(const std::filesystem::path& path) {
  auto access = open_file_access(path);
  if (!access) return std::unexpected(access.error());
  return open(std::move(*access));
}

std::expected<ZipReader, std::string> ZipReader::open(std::unique_ptr<RandomAccess> access) {
  ZipReader reader(std::move(access));
  // The reader leaves this function only after its directory has been read and checked; on failure
  // it is destroyed together with the access it owns.
  if (auto read = reader.read_directory(); !read) return std::unexpected(read.error());
  return reader;
}

Status ZipReader::read_directory() {
  const std::uint64_t file_size = access_->size();
  if (file_size < kEndRecordSize) return std::unexpected(zip_invalid("Invalid zip header"));
  // The end record sits in the last 64 KiB + 22 bytes; search backwards from the end.
  std::uint64_t tail_start = file_size > kEndRecordSize + kMaxComment ? file_size - kEndRecordSize - kMaxComment : 0;
  std::vector<std::uint8_t> tail(file_size - tail_start);
  if (auto r = access_->read_exact(tail_start, tail); !r) return r;
  std::optional<std::size_t> end_at;
  // The search starts at the last place where a whole record fits. The test comes before the
  // decrement, so index 0 is still examined and the unsigned counter stops there: a 22-byte file
  // starts at 1 and runs once with i = 0. The size check above keeps the subtraction from
  // wrapping.
  for (std::size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
    if (le32(&tail[i]) == kEndRecord) {
      end_at = i;
      break;
    }
  }
  if (!end_at) return std::unexpected(zip_invalid("Could not find central directory end"));
  const std::uint8_t* end = &tail[*end_at];
  std::uint64_t end_offset = tail_start + *end_at;
  std::uint16_t disk = le16(end + 4), cd_disk = le16(end + 6);
  std::uint64_t count = le16(end + 10);
  std::uint64_t cd_size = le32(end + 12);
  std::uint64_t cd_offset = le32(end + 16);
  std::uint64_t directory_end = end_offset;  // where the central directory should stop

  // A ZIP64 locator, when there, stands just before the end record.
  if (end_offset >= 20) {
    std::array<std::uint8_t, 20> locator{};
    if (auto r = access_->read_exact(end_offset - 20, locator); !r) return r;
    if (le32(locator.data()) == kZip64Locator) {
      std::uint64_t record_offset = le64(locator.data() + 8);
      // The record is normally right before the locator; data prepended to the archive shifts it.
      std::uint64_t expected_at = end_offset - 20 >= 56 ? end_offset - 20 - 56 : 0;
      std::array<std::uint8_t, 56> record{};
      std::uint64_t at = record_offset;
      bool found = false;
      // The stored offset is tried first, then the place in front of the locator. With 1000 bytes
      // prepended, the stored offset points 1000 bytes too early and the second try finds the
      // record. A candidate that would run past the end of the file is skipped, not reported.
      for (std::uint64_t candidate : {record_offset, expected_at}) {
        if (candidate + record.size() > file_size) continue;
        if (auto r = access_->read_exact(candidate, record); !r) return r;
        if (le32(record.data()) == kZip64EndRecord) {
          at = candidate;
          found = true;
          break;
        }
      }
      if (!found) return std::unexpected(zip_invalid("Could not find ZIP64 central directory end"));
      // Once a ZIP64 record is found, all five values come from it, whether or not the ordinary
      // ones were all ones. The directory then has to stop at this record instead of at the end
      // record.
      disk = static_cast<std::uint16_t>(le32(record.data() + 16));
      cd_disk = static_cast<std::uint16_t>(le32(record.data() + 20));
      count = le64(record.data() + 32);
      cd_size = le64(record.data() + 40);
      cd_offset = le64(record.data() + 48);
      directory_end = at;
    }
  }
  if (disk != 0 || cd_disk != 0) return std::unexpected(zip_unsupported("Multi-disk archives are not supported"));
  // The size is tested first so that the subtraction in the second test cannot wrap below zero.
  if (cd_size > directory_end || cd_offset > directory_end - cd_size)
    return std::unexpected(zip_invalid("Invalid central directory size or offset"));
  // The directory is taken to end exactly at directory_end, so whatever its stated size and offset
  // leave over was prepended. An end at 5300 with size 300 and offset 4000 gives a base of 1000.
  base_offset_ = directory_end - cd_size - cd_offset;

  // Walk the directory in blocks; each header is read whole before it is parsed.
  std::uint64_t pos = base_offset_ + cd_offset;
  const std::uint64_t stop = pos + cd_size;
  // The count is only a claim of the archive, so the reservation is capped by how many 46-byte
  // headers fit: a directory of 460 bytes reserves at most 10 entries.
  entries_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, cd_size / 46)));
  std::vector<std::uint8_t> header(46);
  std::vector<std::uint8_t> variable;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + 46 > stop) return std::unexpected(zip_invalid("Invalid Central Directory header"));
    if (auto r = access_->read_exact(pos, header); !r) return r;
    if (le32(header.data()) != kCentralHeader) return std::unexpected(zip_invalid("Invalid Central Directory header"));
    ZipEntry e;
    e.made_by = le16(&header[4]);
    e.flags = le16(&header[8]);
    e.method = le16(&header[10]);
    e.crc32 = le32(&header[16]);
    e.compressed_size = le32(&header[20]);
    e.uncompressed_size = le32(&header[24]);
    std::size_t name_len = le16(&header[28]), extra_len = le16(&header[30]), comment_len = le16(&header[32]);
    e.external_attributes = le32(&header[38]);
    e.local_header_offset = le32(&header[42]);
    std::uint64_t record_size = 46 + name_len + extra_len + comment_len;
    // The whole record must fit in the directory before its name and extra data are read. The
    // comment's length counts here and in the step to the next header, though its text is not
    // read.
    if (pos + record_size > stop) return std::unexpected(zip_invalid("Invalid Central Directory header"));
    variable.resize(name_len + extra_len);
    if (auto r = access_->read_exact(pos + 46, variable); !r) return r;
    e.name.assign(reinterpret_cast<const char*>(variable.data()), name_len);
    // The sizes and offset are final only after this call, which replaces the all-ones
    // placeholders; the layout check relies on the real values.
    if (auto r = apply_zip64_extra(e, variable.data() + name_len, extra_len); !r) return r;
    entries_.push_back(std::move(e));
    pos += record_size;
  }
  return check_layout(base_offset_ + cd_offset);
}

// The first pass measures each entry's stretch from its local header, and the second sorts the
// stretches and compares neighbours. It reads entries_ and base_offset_, so the directory must be
// complete.
Status ZipReader::check_layout(std::uint64_t directory_start) const {
  // Each entry owns the bytes from its local header to the end of its data, and those stretches lie
  // apart and before the central directory. Many central entries naming one local record are the known
  // way to make a small file unpack to gigabytes; a local name other than the central one is a second
  // view of the entry that other tools would honour.
  struct Stretch {
    std::uint64_t start, end;
  };
  std::vector<Stretch> stretches;
  stretches.reserve(entries_.size());
  std::array<std::uint8_t, 30> local{};
  std::vector<std::uint8_t> local_name;
  const std::uint64_t file_size = access_->size();
  for (const ZipEntry& e : entries_) {
    std::uint64_t header_at = base_offset_ + e.local_header_offset;
    // The first test catches a sum that wrapped past 64 bits. The last one subtracts instead of
    // adding, which is sound because header_at is by then known not to exceed file_size.
    if (header_at < e.local_header_offset || header_at > file_size || file_size - header_at < local.size())
      return std::unexpected(zip_invalid("Invalid local file header"));
    if (auto r = access_->read_exact(header_at, local); !r) return r;
    if (le32(local.data()) != kLocalHeader) return std::unexpected(zip_invalid("Invalid local file header"));
    std::size_t name_len = le16(&local[26]), extra_len = le16(&local[28]);
    // The lengths come from the local header, since its extra field may differ in size from the
    // central one and the data starts right behind it.
    std::uint64_t data_at = header_at + 30 + name_len + extra_len;
    if (data_at > file_size || e.compressed_size > file_size - data_at)
      return std::unexpected(zip_invalid("Invalid local file header"));
    local_name.resize(name_len);
    if (auto r = access_->read_exact(header_at + 30, local_name); !r) return r;
    if (name_len != e.name.size() ||
        !std::equal(local_name.begin(), local_name.end(), e.name.begin(), e.name.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
      return std::unexpected(zip_invalid("Local file name differs from the central directory"));
    std::uint64_t end = data_at + e.compressed_size;
    if (end > directory_start) return std::unexpected(zip_invalid("Entry overlaps the central directory"));
    stretches.push_back({header_at, end});
  }
  std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.start < b.start; });
  // Comparing neighbours is enough: if each stretch starts no earlier than the previous one ends,
  // the ends rise too and no distant pair can meet. Touching is allowed, so an end of 100 may be
  // followed by a start of 100. A stretch has at least 30 bytes, so two entries naming the same
  // record always clash.
  for (std::size_t i = 1; i < stretches.size(); ++i) {
    if (stretches[i].start < stretches[i - 1].end) return std::unexpected(zip_invalid("Overlapping entries"));
  }
  return {};
}

std::expected<std::unique_ptr<ByteSource>, std::string> ZipReader::open_entry(std::size_t index) const {
  // An index out of range throws std::out_of_range instead of returning an error text.
  const ZipEntry& e = entries_.at(index);
  if (e.is_encrypted()) return std::unexpected(zip_unsupported("Password required to decrypt file"));
  // This must come before the number is cast to ZipMethod for make_zip_decoder, which takes
  // supported methods only.
  if (!zip_method_supported(e.method)) return std::unexpected(zip_unsupported("Compression method not supported"));
  std::array<std::uint8_t, 30> local{};
  std::uint64_t header_at = base_offset_ + e.local_header_offset;
  if (header_at < e.local_header_offset) return std::unexpected(zip_invalid("Invalid local file header"));
  if (auto r = access_->read_exact(header_at, local); !r) return std::unexpected(r.error());
  if (le32(local.data()) != kLocalHeader) return std::unexpected(zip_invalid("Invalid local file header"));
  std::uint64_t data_at = header_at + 30 + le16(&local[26]) + le16(&local[28]);
  if (data_at > access_->size() || e.compressed_size > access_->size() - data_at)
    return std::unexpected(zip_invalid("Invalid local file header"));

  // The region, the decoder over it and the checked stream over the decoder travel together.
  struct EntryStream final : ByteSource {
    // The decoder reads from region by reference, so region is declared first: it is built before
    // checked and destroyed after it. For the same reason the stream is made in place on the heap
    // and handed around by pointer.
    RegionSource region;
    std::unique_ptr<ByteSource> checked;
    EntryStream(const RandomAccess& access, const ZipEntry& e, std::uint64_t data_at)
        : region(access, data_at, e.compressed_size) {
      checked = make_checked_stream(make_zip_decoder(static_cast<ZipMethod>(e.method), region, e.uncompressed_size),
                                    e.uncompressed_size, e.crc32);
    }
    ReadResult read(std::span<std::uint8_t> out) override { return checked->read(out); }
  };
  return std::make_unique<EntryStream>(*access_, e, data_at);
}

}  // namespace ostrel::archive
