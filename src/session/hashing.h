#pragma once
// Content digests of the folder sync and its time stamps.
//
// Files are identified by the SHA-256 of their whole content and of each 4 MiB block (lower-case hex).
// hash_file reads every byte once into one buffer per call and feeds both digests from it (the block
// digest on a short-lived helper thread beside the whole-file one). Nothing here keeps state; the reads
// block the calling thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ostrel::session {

inline constexpr std::size_t kBlockSize = 4u << 20;

// SHA-256 of the empty input.
inline constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct HashResult {
  std::string hash;                 // whole content
  std::uint64_t size = 0;           // bytes actually read
  std::vector<std::string> blocks;  // one digest per block in file order; empty for an empty file
};

// The digests of the file's content, or the error of opening or reading it. A file that changes while
// it is read yields the digests of the bytes read.
std::expected<HashResult, std::error_code> hash_file(const std::filesystem::path& path);
// The same for a file already open for reading, from its current position to its end: the caller opened
// it the way its folder asks for (below a folder other users can change, through held descriptors).
std::expected<HashResult, std::error_code> hash_fd(int fd);

// Block n of the file (at most 4 MiB; empty when n lies past the end), or the error of opening, seeking
// or reading.
std::expected<std::string, std::error_code> read_block(const std::filesystem::path& path, std::uint64_t n);
// Block n of a file already open for reading, read at its offset (the file position is not moved).
std::expected<std::string, std::error_code> read_block_at(int fd, std::uint64_t n);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// Last modification in milliseconds since the Unix epoch; 0 when the file cannot be read or the time
// lies before the epoch.
std::int64_t mtime_ms(const std::filesystem::path& path);

// Last modification as "YYYY-MM-DDTHH:MM:SSZ" (UTC, whole seconds); 1970-01-01T00:00:00Z on any failure.
std::string mtime_iso(const std::filesystem::path& path);

// The current system time in the same form (second 0 when the clock reads before the epoch).
std::string now_iso();

// The text of a count of seconds since the epoch, in the proleptic Gregorian calendar; the year has at
// least four digits.
std::string iso_from_seconds(std::uint64_t seconds);

}  // namespace ostrel::session
