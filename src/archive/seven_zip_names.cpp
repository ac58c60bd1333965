/*
 * Walks a 7z header far enough to return its entry names in UTF-8 and in stored order, or nothing
 * when a step fails. seven_zip_names checks the signature, reads the header that the 32-byte start
 * points to, and unpacks it as long as it is itself encoded. One Cursor passes through the nested
 * readers in stored order; each has to consume exactly its own bytes, because the next begins
 * where it stops. A short read or an unexpected id sets the cursor's bad flag, which the loops
 * test and the callers check before they use a result.
 */
#include "archive/seven_zip_names.h"

#include "archive/lzma_dictionary.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace ostrel::archive {

namespace {

// A header beyond this (packed or unpacked) is left to libarchive: names of a million entries fit well.
constexpr std::uint64_t kMaxHeaderBytes = 64u << 20;
constexpr std::size_t kSevenZipStartSize = 32;
constexpr std::array<std::uint8_t, 6> kSevenZipSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// Property ids of the header.
enum : std::uint64_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kName = 0x11,
  kEncodedHeader = 0x17,
};

// A cursor over header bytes; reading past the end marks it bad and yields zeros.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool bad() const { return bad_; }
  void fail() { bad_ = true; }

  std::uint8_t byte() {
    if (pos_ >= bytes_.size()) {
      bad_ = true;
      // Zero is also kEnd, so a loop over ids stops when the bytes run out.
      return 0;
    }
    return bytes_[pos_++];
  }
  // 7z's variable-length number: the leading one bits of the first byte count the bytes that follow.
  std::uint64_t number() {
    // For 0x81 0x02 the top bit calls for one more byte, which gives 2; the remaining low bit of
    // the first byte adds 1 << 8, so the result is 258. A first byte of 0xFF has no bits to add
    // and is followed by eight bytes of value.
    std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return value + (static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i));
      value |= static_cast<std::uint64_t>(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // A count that cannot exceed what is left to read (each counted item takes at least one byte).
  std::uint64_t count() {
    std::uint64_t n = number();
    if (n > bytes_.size() - pos_) bad_ = true;
    // A bad cursor counts 0 items, which keeps loops and allocations sized by a count within the
    // length of the header.
    return bad_ ? 0 : n;
  }
  std::span<const std::uint8_t> take(std::uint64_t n) {
    if (n > bytes_.size() - pos_) {
      bad_ = true;
      // Moving to the end makes later reads fail as well, rather than take stray bytes for
      // numbers.
      pos_ = bytes_.size();
      return {};
    }
    auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void skip_sized() { take(number()); }
  std::span<const std::uint8_t> rest() { return take(bytes_.size() - pos_); }

 private:
  std::span<const std::uint8_t> bytes_;
  // Stays at or below bytes_.size(), so the subtractions in count and take cannot wrap.
  std::size_t pos_ = 0;
  bool bad_ = false;
};

struct Coder {
  std::vector<std::uint8_t> id;
  std::vector<std::uint8_t> properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t out_streams = 0;
  std::vector<std::uint64_t> unpack_sizes;
  bool crc_defined = false;
  // One stream is what holds for a folder when the header gives no kNumUnpackStream.
  std::uint64_t substreams = 1;
};

struct Streams {
  // Counted from the end of the 32-byte start, not from the beginning of the file.
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

// A bit field of n bits, most significant first, or "all defined" in one byte.
std::vector<bool> read_defined(Cursor& c, std::uint64_t n) {
  // n sizes this vector, so callers bound it first, by count() or by a limit of their own.
  std::vector<bool> bits(n, true);
  if (c.byte() != 0) return bits;
  std::uint8_t current = 0;
  for (std::uint64_t i = 0; i < n && !c.bad(); ++i) {
    // Ten bits take two bytes: the second supplies bits 8 and 9 from its two highest bits.
    if (i % 8 == 0) current = c.byte();
    bits[i] = (current & (0x80 >> (i % 8))) != 0;
  }
  return bits;
}

std::vector<bool> read_digests(Cursor& c, std::uint64_t n) {
  auto defined = read_defined(c, n);
  // Only defined digests are stored, four bytes each; their values are passed over and not
  // compared with anything.
  for (bool d : defined)
    if (d) c.take(4);
  return defined;
}

void read_pack_info(Cursor& c, Streams& s) {
  s.pack_pos = c.number();
  std::uint64_t n = c.count();
  for (std::uint64_t id = c.number(); id != kEnd && !c.bad(); id = c.number()) {
    if (id == kSize) {
      for (std::uint64_t i = 0; i < n; ++i) s.pack_sizes.push_back(c.number());
    } else if (id == kCrc) {
      read_digests(c, n);
    } else {
      c.skip_sized();
    }
  }
}

Folder read_folder(Cursor& c) {
  Folder f;
  std::uint64_t coders = c.count();
  std::uint64_t in_streams = 0;
  for (std::uint64_t i = 0; i < coders && !c.bad(); ++i) {
    // The low four bits give the length of the id, 0x10 says stream counts follow, and 0x20 says
    // properties follow. 0x23 is thus a three-byte id with properties, one stream in and one out.
    std::uint8_t flags = c.byte();
    if (flags & 0x80) c.fail();  // alternative methods: never written by any 7z writer
    Coder coder;
    auto id = c.take(flags & 0x0F);
    coder.id.assign(id.begin(), id.end());
    std::uint64_t in = 1, out = 1;
    if (flags & 0x10) {
      in = c.count();
      out = c.count();
    }
    if (flags & 0x20) {
      auto props = c.take(c.number());
      coder.properties.assign(props.begin(), props.end());
    }
    in_streams += in;
    f.out_streams += out;
    f.coders.push_back(std::move(coder));
  }
  // With no output the subtraction below would wrap; the upper limits keep the loops that follow
  // short.
  if (f.out_streams == 0 || f.out_streams > 64 || in_streams > 64) {
    c.fail();
    return f;
  }
  // One output is the folder's result and each other one feeds an input, which takes a pair of two
  // numbers. They are read only to get past them.
  std::uint64_t bind_pairs = f.out_streams - 1;
  for (std::uint64_t i = 0; i < bind_pairs; ++i) {
    c.number();
    c.number();
  }
  if (in_streams < bind_pairs) {
    c.fail();
    return f;
  }
  // Inputs that no pair feeds come from packed streams. Two coders with one stream each way make 2
  // - 1 = 1, and a single stream has no index stored; two or more have one each.
  std::uint64_t packed = in_streams - bind_pairs;
  if (packed > 1)
    for (std::uint64_t i = 0; i < packed; ++i) c.number();
  return f;
}

void read_unpack_info(Cursor& c, Streams& s) {
  if (c.number() != kFolder) return c.fail();
  std::uint64_t n = c.count();
  if (c.byte() != 0) return c.fail();  // folders kept in another stream: not written by 7-Zip
  for (std::uint64_t i = 0; i < n && !c.bad(); ++i) s.folders.push_back(read_folder(c));
  if (c.number() != kCodersUnpackSize) return c.fail();
  // The sizes of all folders come together after the last folder, one for each output stream, so
  // they need this second pass.
  for (auto& f : s.folders)
    for (std::uint64_t i = 0; i < f.out_streams; ++i) f.unpack_sizes.push_back(c.number());
  for (std::uint64_t id = c.number(); id != kEnd && !c.bad(); id = c.number()) {
    if (id == kCrc) {
      auto defined = read_digests(c, s.folders.size());
      // read_substreams_info needs this to know how many digests it has to pass over.
      for (std::size_t i = 0; i < defined.size(); ++i) s.folders[i].crc_defined = defined[i];
    } else {
      c.skip_sized();
    }
  }
}

void read_substreams_info(Cursor& c, Streams& s) {
  std::uint64_t id = c.number();
  for (; !c.bad(); id = c.number()) {
    if (id == kNumUnpackStream) {
      for (auto& f : s.folders) f.substreams = c.number();
      continue;
    }
    if (id == kCrc || id == kSize || id == kEnd) break;
    c.skip_sized();
  }
  if (id == kSize) {
    for (const auto& f : s.folders)
      for (std::uint64_t i = 1; i < f.substreams && !c.bad(); ++i) c.number();
    id = c.number();
  }
  std::uint64_t unknown_crcs = 0;
  for (const auto& f : s.folders)
    if (f.substreams != 1 || !f.crc_defined) unknown_crcs += f.substreams;
  for (; id != kEnd && !c.bad(); id = c.number()) {
    if (id == kCrc) {
      // Substream counts come from number(), which does not bound them by the bytes left, so the
      // total is limited before it sizes a vector.
      if (unknown_crcs > (1u << 24)) return c.fail();
      read_digests(c, unknown_crcs);
    } else {
      c.skip_sized();
    }
  }
}

Streams read_streams_info(Cursor& c) {
  Streams s;
  for (std::uint64_t id = c.number(); id != kEnd && !c.bad(); id = c.number()) {
    switch (id) {
      case kPackInfo: read_pack_info(c, s); break;
      case kUnpackInfo: read_unpack_info(c, s); break;
      case kSubStreamsInfo: read_substreams_info(c, s); break;
      // No size is known for an unexpected id at this level, so it cannot be skipped.
      default: c.fail();
    }
  }
  return s;
}

// U+00E9 becomes 0xC3 0xA9. Surrogates must not be passed in; read_names combines or replaces them
// first.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// n names, each UTF-16LE ending in a zero unit.
std::optional<std::vector<std::string>> read_names(std::span<const std::uint8_t> bytes, std::uint64_t n) {
  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i + 1 < bytes.size() && names.size() < n; i += 2) {
    char32_t unit = bytes[i] | (bytes[i + 1] << 8);
    if (unit == 0) {
      names.push_back(std::move(name));
      name.clear();
      continue;
    }
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = bytes[i + 2] | (bytes[i + 3] << 8);
      if (low >= 0xDC00 && low < 0xE000) {
        // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step then passes the
        // low unit.
        append_utf8(name, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner has no valid UTF-8 form and becomes U+FFFD.
    append_utf8(name, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  // Names are matched to entries by position, so a list that is too short is of no use.
  if (names.size() != n) return std::nullopt;
  return names;
}

std::optional<std::vector<std::string>> read_files_info(Cursor& c) {
  std::uint64_t n = c.count();
  std::optional<std::vector<std::string>> names;
  for (std::uint64_t type = c.number(); type != kEnd && !c.bad(); type = c.number()) {
    // Each property gets a cursor over its own bytes, so the outer one already stands at the next
    // property however much is read here.
    Cursor property(c.take(c.number()));
    if (type != kName) continue;
    if (property.byte() != 0) return std::nullopt;  // names kept in another stream
    names = read_names(property.rest(), n);
  }
  // A file list without a kName property gives nothing too, as names is still empty.
  return c.bad() ? std::nullopt : names;
}

std::optional<std::vector<std::string>> read_header(Cursor& c) {
  // The sections before the file list may each be absent but come in this order; they are parsed
  // only to find where the list begins.
  std::uint64_t id = c.number();
  if (id == kArchiveProperties) {
    for (std::uint64_t type = c.number(); type != kEnd && !c.bad(); type = c.number()) c.skip_sized();
    id = c.number();
  }
  if (id == kAdditionalStreamsInfo) {
    read_streams_info(c);
    id = c.number();
  }
  if (id == kMainStreamsInfo) {
    read_streams_info(c);
    id = c.number();
  }
  if (c.bad()) return std::nullopt;
  // An archive without files gives an empty list, which differs from nothing, the answer for a
  // header that cannot be read.
  if (id == kEnd) return std::vector<std::string>{};
  if (id != kFilesInfo) return std::nullopt;
  return read_files_info(c);
}

std::optional<std::vector<std::uint8_t>> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
  // Tested before the vector is made, because the size comes from the file.
  if (size > kMaxHeaderBytes) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  auto n = fd::pread_full(fd, out, offset);
  if (!n || *n != size) return std::nullopt;
  return out;
}

// The header packed in one stream of one folder with a single coder.
std::optional<std::vector<std::uint8_t>> unpack_header(int fd, const Streams& s) {
  if (s.folders.size() != 1 || s.pack_sizes.size() != 1) return std::nullopt;
  const Folder& f = s.folders[0];
  if (f.coders.size() != 1 || f.unpack_sizes.size() != 1 || f.unpack_sizes[0] > kMaxHeaderBytes) return std::nullopt;
  // This allows 64 GiB and keeps the sum below from wrapping.
  if (s.pack_pos > kMaxHeaderBytes * 1024) return std::nullopt;
  auto packed = read_at(fd, kSevenZipStartSize + s.pack_pos, s.pack_sizes[0]);
  if (!packed) return std::nullopt;
  const Coder& coder = f.coders[0];
  const std::vector<std::uint8_t> copy = {0x00}, lzma2 = {0x21}, lzma = {0x03, 0x01, 0x01};
  if (coder.id == copy) {
    // Cuts surplus bytes but does not pad: data shorter than the stated size stays short.
    packed->resize(std::min<std::uint64_t>(packed->size(), f.unpack_sizes[0]));
    return packed;
  }
  // Any id other than LZMA2 is set up as LZMA1 here, so the id test must come before the filter is
  // used. LZMA_VLI_UNKNOWN ends the chain.
  lzma_filter filters[2] = {{coder.id == lzma2 ? LZMA_FILTER_LZMA2 : LZMA_FILTER_LZMA1, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  if (coder.id != lzma2 && coder.id != lzma) return std::nullopt;
  if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(), coder.properties.size()) != LZMA_OK)
    return std::nullopt;
  bound_lzma_dictionary(*static_cast<lzma_options_lzma*>(filters[0].options), f.unpack_sizes[0]);
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret rc = lzma_raw_decoder(&strm, filters);
  // lzma_properties_decode allocated the options, and the decoder does not need them after its
  // set-up; freeing them before the test covers failure as well.
  free(filters[0].options);
  if (rc != LZMA_OK) return std::nullopt;
  std::vector<std::uint8_t> out(f.unpack_sizes[0]);
  strm.next_in = packed->data();
  strm.avail_in = packed->size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  while (strm.avail_out > 0) {
    rc = lzma_code(&strm, LZMA_RUN);
    // When the input is used up and there is still room for output, more calls would bring
    // nothing.
    if (rc != LZMA_OK || (strm.avail_in == 0 && strm.avail_out > 0)) break;
  }
  // Success is judged by the filled output and not by rc, since a raw LZMA stream need not carry
  // an end marker.
  bool complete = strm.avail_out == 0;
  lzma_end(&strm);
  if (!complete) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> seven_zip_names(const std::filesystem::path& archive) {
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  auto start = read_at(fd.get(), 0, kSevenZipStartSize);
  if (!start || !std::equal(kSevenZipSignature.begin(), kSevenZipSignature.end(), start->begin())) return std::nullopt;
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    // Copied because offsets 12 and 20 are not aligned for a 64-bit read; le64toh then handles the
    // byte order.
    std::memcpy(&v, start->data() + at, 8);
    return le64toh(v);
  };
  std::uint64_t next_offset = u64(12), next_size = u64(20);
  // Keeps the addition of 32 from wrapping and the result within a signed file offset.
  if (next_offset > (std::uint64_t{1} << 62)) return std::nullopt;
  auto header = read_at(fd.get(), kSevenZipStartSize + next_offset, next_size);
  // An encoded header unpacks to the header itself (7-Zip wraps it once; a few levels are allowed).
  for (int level = 0; header && level < 4; ++level) {
    Cursor c(*header);
    std::uint64_t id = c.number();
    if (id == kHeader) {
      auto names = read_header(c);
      return c.bad() ? std::nullopt : names;
    }
    if (id != kEncodedHeader) return std::nullopt;
    Streams s = read_streams_info(c);
    if (c.bad()) return std::nullopt;
    // This replaces the bytes c points into, so c must not be used after it.
    header = unpack_header(fd.get(), s);
  }
  return std::nullopt;
}

}  // namespace ostrel::archive
