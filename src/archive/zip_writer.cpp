/*
 * Writes an archive front to back: begin_entry writes a local header and keeps a Record, add_file
 * puts the compressed data behind it and then patches the CRC and sizes into that header, and
 * finish turns records_ into the central directory. The output must therefore allow a change at an
 * earlier position. Entries are written one after another, since the files share one deflater and
 * one pair of buffers, and finish comes last. An error part way leaves the bytes already written
 * in the output.
 */
#include "archive/zip_writer.h"

#include "archive/system_error.h"
#include "platform/text.h"

#include <zlib.h>

#include <ctime>

namespace ostrel::archive {

namespace {

constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kDirectoryMode = 040755;
constexpr std::uint16_t kUtf8Flag = 1 << 11;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kMadeByUnix = 3 << 8;

class Bytes {
 public:
  // Appends the low 16 bits, low byte first, and drops anything above them, so the caller must
  // pass a value that fits. u32 and u64 are built from it, low half first.
  Bytes& u16(std::uint64_t v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    data_.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(std::uint64_t v) { return u16(v & 0xFFFF).u16((v >> 16) & 0xFFFF); }
  Bytes& u64(std::uint64_t v) { return u32(v & 0xFFFFFFFF).u32(v >> 32); }
  Bytes& text(std::string_view s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  std::span<const std::uint8_t> span() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
};

// Local and central headers both ask here, so the two always carry the same flag for a name.
std::uint16_t flags_for(std::string_view name) { return text::is_ascii(name) ? 0 : kUtf8Flag; }

}  // namespace

std::pair<std::uint16_t, std::uint16_t> dos_time_of(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) return {0, (1 << 5) | 1};
  // Seconds are stored in steps of two: 13:45:31 becomes 13 << 11 | 45 << 5 | 15 = 28079, which
  // reads back as 13:45:30.
  auto time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // tm_mon counts from 0 and the DOS month from 1. 5 March 2024 becomes 44 << 9 | 3 << 5 | 5 =
  // 22629.
  auto date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return {time, date};
}

ZipWriter::ZipWriter(OutputFile& out, std::uint16_t dos_time, std::uint16_t dos_date, Zip64Thresholds thresholds)
    : out_(out), dos_time_(dos_time), dos_date_(dos_date), thresholds_(thresholds) {}

ZipWriter::~ZipWriter() {
  // deflater_ is set only after deflateInit2 succeeded, so there is zlib state to release whenever
  // it is not null.
  if (deflater_) deflateEnd(deflater_.get());
}

Status ZipWriter::write_local_header(const Record& r) {
  Bytes h;
  h.u32(0x04034b50).u16(kVersion).u16(flags_for(r.name)).u16(r.method).u16(dos_time_).u16(dos_date_);
  h.u32(r.crc32).u32(r.compressed_size).u32(r.uncompressed_size).u16(r.name.size()).u16(0).text(r.name);
  return out_.write(h.span());
}

Status ZipWriter::begin_entry(std::string_view name, std::uint16_t method) {
  if (name.size() > 0xFFFF) return std::unexpected(zip_invalid("File name is too long"));
  if (!names_.emplace(name).second) return std::unexpected(zip_invalid("Duplicate filename"));
  // The position is taken before the header is written, so it is the header's own start. The mode
  // goes into the upper half of the attributes: 0100644 becomes 0x81A40000. CRC and sizes start at
  // zero, which is final for a directory.
  Record r{std::string(name),
           method,
           0,
           0,
           0,
           out_.position(),
           (method == 0 && name.ends_with('/') ? kDirectoryMode : kFileMode) << 16};
  if (auto w = write_local_header(r); !w) return w;
  records_.push_back(std::move(r));
  return {};
}

Status ZipWriter::add_directory(std::string_view name) { return begin_entry(name, 0); }

Status ZipWriter::add_file(std::string_view name, ByteSource& content) {
  if (auto b = begin_entry(name, 8); !b) return b;
  // The reference stays valid because nothing is added to records_ before this method returns.
  Record& r = records_.back();
  if (!deflater_) {
    auto fresh = std::make_unique<z_stream>();
    // Negative window bits ask zlib for a bare deflate stream without its own header and trailer,
    // the form ZIP stores.
    if (deflateInit2(fresh.get(), 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return std::unexpected(zip_io("Not enough memory"));
    deflater_ = std::move(fresh);
  } else if (deflateReset(deflater_.get()) != Z_OK) {
    return std::unexpected(zip_io("deflate failed"));
  }
  z_stream& z = *deflater_;
  if (in_buffer_.empty()) {
    in_buffer_.resize(256 * 1024);
    out_buffer_.resize(256 * 1024);
  }
  auto& in = in_buffer_;
  auto& out = out_buffer_;
  auto crc = crc32(0, nullptr, 0);
  for (bool finished = false; !finished;) {
    auto n = content.read(in);
    if (!n) return std::unexpected(n.error());
    r.uncompressed_size += *n;
    if (r.uncompressed_size > kMaxZipEntrySize) return std::unexpected(std::string(kLargeFileRefusal));
    crc = crc32_z(crc, in.data(), *n);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(*n);
    // A read of zero bytes marks the end of the content and switches to Z_FINISH. Empty content
    // takes this path at once and still gets a valid, short deflate stream.
    int flush = *n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      int rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only says there was nothing left to do, as when the
      // previous call filled the buffer exactly. A full buffer may hide pending output, hence the
      // repeat until space is left.
      if (rc == Z_STREAM_ERROR) return std::unexpected(zip_io("deflate failed"));
      std::size_t produced = out.size() - z.avail_out;
      r.compressed_size += produced;
      if (auto w = out_.write(std::span(out.data(), produced)); !w) return w;
      if (rc == Z_STREAM_END) finished = true;
    } while (z.avail_out == 0);
  }
  // Data that does not compress grows slightly, so the compressed size can pass the limit although
  // the input did not.
  if (r.compressed_size > kMaxZipEntrySize) return std::unexpected(std::string(kLargeFileRefusal));
  r.crc32 = static_cast<std::uint32_t>(crc);
  // The sizes and CRC are known only now; they go into the local header's fixed fields.
  Bytes fixup;
  fixup.u32(r.crc32).u32(r.compressed_size).u32(r.uncompressed_size);
  // The CRC follows the signature and five 16-bit fields: 4 + 5 * 2 = 14.
  return out_.patch(r.offset + 14, fixup.span());
}

Status ZipWriter::finish() {
  const std::uint64_t directory_offset = out_.position();
  for (const Record& r : records_) {
    // An offset equal to the default threshold counts as far too, because 0xFFFFFFFF in the
    // ordinary field means that the value is in the extra field.
    bool far = r.offset >= thresholds_.offset;
    Bytes h;
    h.u32(0x02014b50).u16(kMadeByUnix | (far ? kVersionZip64 : kVersion)).u16(far ? kVersionZip64 : kVersion);
    h.u16(flags_for(r.name)).u16(r.method).u16(dos_time_).u16(dos_date_);
    h.u32(r.crc32).u32(r.compressed_size).u32(r.uncompressed_size);
    h.u16(r.name.size()).u16(far ? 12 : 0).u16(0).u16(0).u16(0).u32(r.external_attributes);
    h.u32(far ? 0xFFFFFFFF : r.offset).text(r.name);
    // These 12 bytes are id, length and the offset alone; both sizes fit their ordinary fields, so
    // they are left out.
    if (far) h.u16(0x0001).u16(8).u64(r.offset);
    if (auto w = out_.write(h.span()); !w) return w;
  }
  const std::uint64_t directory_size = out_.position() - directory_offset;
  const std::uint64_t count = records_.size();
  bool zip64 =
      count >= thresholds_.entries || directory_offset >= thresholds_.offset || directory_size >= thresholds_.offset;
  if (zip64) {
    const std::uint64_t record_offset = out_.position();
    Bytes z;
    // 44 is the size of the record after its first 12 bytes, the signature and this length: 56 -
    // 12.
    z.u32(0x06064b50).u64(44).u16(kMadeByUnix | kVersionZip64).u16(kVersionZip64).u32(0).u32(0);
    z.u64(count).u64(count).u64(directory_size).u64(directory_offset);
    z.u32(0x07064b50).u32(0).u64(record_offset).u32(1);
    if (auto w = out_.write(z.span()); !w) return w;
  }
  Bytes e;
  auto small16 = [&](std::uint64_t v) { return zip64 && v >= 0xFFFF ? 0xFFFF : v; };
  auto small32 = [&](std::uint64_t v) { return zip64 ? 0xFFFFFFFF : v; };
  e.u32(0x06054b50).u16(0).u16(0).u16(small16(count)).u16(small16(count));
  e.u32(small32(directory_size)).u32(small32(directory_offset)).u16(0);
  if (auto w = out_.write(e.span()); !w) return w;
  return out_.flush();
}

}  // namespace ostrel::archive
