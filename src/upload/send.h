#pragma once
// Sends a received upload as one multipart/form-data request: the text fields in order, then the file
// part, streamed in 256 KiB blocks (from disk, or from the slices as they come) behind a declared
// Content-Length, so that the file is never held whole in memory and the progress counts exactly the
// file bytes handed to the connection.

#include "base/command.h"
#include "platform/http_client.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::upload {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SendArgs {
  std::string id;
  std::string url;
  std::string method = "POST";
  std::string field = "file";
  std::string file_name;
  std::optional<std::string> mime;
  Pairs fields;
  Pairs headers;
};

struct UploadResponse {
  std::uint16_t status = 0;
  std::string body;
};

// {status, body}.
json to_json(const UploadResponse& response);

// The payload of "upload://progress": the bytes of the file sent so far, of its whole size.
struct Progress {
  std::string id;
  std::uint64_t sent = 0;
  std::uint64_t total = 0;
};

// {id, sent, total}.
json to_json(const Progress& progress);

// A connection slower than this over the whole window is taken for stalled and the send fails.
struct StallRule {
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds window{60'000};
};

inline constexpr std::size_t kReadBlock = 256u << 10;
inline constexpr std::uint64_t kProgressStep = 1u << 20;

inline constexpr const char* kCancelledText = "Yükleme iptal edildi";

// Called with (sent, total) once per MiB of the file read into the request and once at its end.
using ProgressSink = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// The file part's bytes, in order: fills `out` wholly, or answers why it cannot.
using Source = std::function<std::expected<void, std::string>(std::span<char> out)>;

// Sends `total` bytes of the source as the file part. Every HTTP status is an answer; the error is
// the HTTP client's text, the source's, the stall text, or kCancelledText when `abort` was raised.
std::expected<UploadResponse, std::string> send_bytes(const SendArgs& args, const Source& source, std::uint64_t total,
                                                      const ProgressSink& progress,
                                                      const std::shared_ptr<http::AbortFlag>& abort,
                                                      StallRule stall = {});

// The same with the first `total` bytes of a file on disk (the file system's text when it cannot be read).
std::expected<UploadResponse, std::string> send_file(const SendArgs& args, const std::filesystem::path& file,
                                                     std::uint64_t total, const ProgressSink& progress,
                                                     const std::shared_ptr<http::AbortFlag>& abort,
                                                     StallRule stall = {});

// The multipart framing around the file: everything before its bytes and everything after, for a
// boundary. Names and file names are quoted as browsers do ('"' as %22, CR and LF as %0D and %0A).
struct Framing {
  std::string head;
  std::string tail;
};
Framing multipart_framing(const SendArgs& args, const std::string& boundary);

// Whether the text is a MIME type the file part may declare ("type/subtype" with optional parameters,
// no control characters).
bool valid_mime(std::string_view mime);

// "Yükleme durdu: bağlantı 60 sn boyunca 1 KB/sn altında kaldı" for the rule.
std::string stall_text(const StallRule& rule);

}  // namespace ostrel::upload

namespace ostrel {

template <>
struct Decode<upload::SendArgs> {
  static std::expected<upload::SendArgs, std::string> from(const json& v);
};

}  // namespace ostrel
