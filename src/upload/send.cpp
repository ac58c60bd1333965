/*
 * Sends a source of bytes as a multipart/form-data request and turns the outcome into a status and
 * body or one error text. send_file wraps an open file as a Source for send_bytes, which puts
 * framing and source into a BodyStream that the HTTP client pulls from through read(). Meanwhile a
 * StallWatch thread samples the stream's atomic count and raises the caller's abort flag when it
 * grows too slowly. The stream must outlive the request and the watch, since both reach it by
 * reference. The last part reads SendArgs from JSON.
 */
#include "upload/send.h"

#include "base/record.h"
#include "platform/service_answer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>

namespace ostrel::upload {
namespace {

// A raw quote would end the quoted parameter and a line break the header line, so a"b becomes
// a%22b. A percent sign passes unchanged.
std::string quote_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

bool is_token_char(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// The result is the fixed prefix and 32 hex digits. When RAND_bytes fails, the clock's count fills
// the array instead, low byte first; i and i + 8 get the same shift, so bytes 0 and 8 are equal.
std::string random_boundary() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(seed >> (i % 8 * 8));
  }
  std::string out = "----ZemlorOstrelBoundary";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The request body: the framing's head, the file in 256 KiB blocks, the tail. Counts file bytes as
// they are handed to the connection and applies the progress rule.
class BodyStream {
 public:
  BodyStream(Framing framing, const Source& source, std::uint64_t total, const ProgressSink& progress)
      : framing_(std::move(framing)), source_(source), total_(total), progress_(progress), block_(kReadBlock) {}

  std::uint64_t length() const { return framing_.head.size() + total_ + framing_.tail.size(); }
  std::uint64_t handed() const { return handed_.load(std::memory_order_relaxed); }
  const std::string& read_error() const { return read_error_; }

  // Fills `out` across the seams, so one buffer may hold the end of the head and the first file
  // bytes. Answers 0 once everything is out and nullopt when the source fails; bytes copied
  // earlier in the failing call are not counted.
  std::optional<std::size_t> read(std::span<char> out) {
    std::size_t n = 0;
    while (n < out.size()) {
      if (at_ < framing_.head.size()) {
        n += copy_from(framing_.head, out.subspan(n));
      } else if (file_done_ < total_) {
        // A new block is taken only when the last one is copied out; both positions start at 0, so
        // the first file byte triggers the first read. With total_ at 0 this branch is not
        // entered, and neither source nor progress sink is called.
        if (block_at_ == block_len_ && !fill_block()) return std::nullopt;
        std::size_t take = std::min(out.size() - n, block_len_ - block_at_);
        std::memcpy(out.data() + n, block_.data() + block_at_, take);
        block_at_ += take;
        file_done_ += take;
        n += take;
      } else if (tail_at_ < framing_.tail.size()) {
        std::size_t take = std::min(out.size() - n, framing_.tail.size() - tail_at_);
        std::memcpy(out.data() + n, framing_.tail.data() + tail_at_, take);
        tail_at_ += take;
        n += take;
      } else {
        break;
      }
    }
    // Head and tail bytes count too, which lets the watch compare the count with length().
    handed_.fetch_add(n, std::memory_order_relaxed);
    return n;
  }

 private:
  // Advances at_, the position in the head, so it cannot serve the tail as well.
  std::size_t copy_from(const std::string& text, std::span<char> out) {
    std::size_t take = std::min(out.size(), text.size() - at_);
    std::memcpy(out.data(), text.data() + at_, take);
    at_ += take;
    return take;
  }

  // Takes the next block of the file and reports progress for it.
  bool fill_block() {
    // The last block is cut to what is left, because the source has to fill its span wholly: 300
    // KiB come as 256 and 44.
    std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, total_ - sent_));
    if (auto filled = source_(std::span(block_.data(), got)); !filled) {
      read_error_ = filled.error();
      return false;
    }
    block_len_ = got;
    block_at_ = 0;
    sent_ += got;
    // Four blocks make one step, so a file of 2.5 MiB reports at 1, 2 and 2.5 MiB; the second
    // condition catches the remainder.
    if (sent_ - last_reported_ >= kProgressStep || sent_ >= total_) {
      last_reported_ = sent_;
      if (progress_) progress_(sent_, total_);
    }
    return true;
  }

  Framing framing_;
  const Source& source_;
  std::uint64_t total_;
  const ProgressSink& progress_;
  std::vector<char> block_;
  std::size_t at_ = 0;
  std::size_t block_at_ = 0;
  std::size_t block_len_ = 0;
  std::uint64_t file_done_ = 0;
  std::size_t tail_at_ = 0;
  // Bytes taken from the source. Runs ahead of file_done_, the bytes copied out, by at most one
  // block.
  std::uint64_t sent_ = 0;
  std::uint64_t last_reported_ = 0;
  // The watch's thread reads this during the send. It is a bare count that publishes no other
  // data, so relaxed order is enough.
  std::atomic<std::uint64_t> handed_{0};
  std::string read_error_;
};

// Raises the abort flag when fewer bytes than the rule asks for went out over its window. Stops when
// the whole body is out (the wait for the answer is not judged) or when it is destroyed.
class StallWatch {
 public:
  StallWatch(const BodyStream& body, StallRule rule, std::shared_ptr<http::AbortFlag> abort)
      : thread_([this, &body, rule, abort = std::move(abort)](std::stop_token stop) {
          using clock = std::chrono::steady_clock;
          std::deque<std::pair<clock::time_point, std::uint64_t>> samples;
          // A tenth of the window, kept between 10 ms and 1 s: the default 60 s window is sampled
          // every second, one of 50 ms every 10 ms.
          auto tick =
              std::max(std::chrono::milliseconds(10), std::min(std::chrono::milliseconds(1000), rule.window / 10));
          std::mutex m;
          std::condition_variable_any cv;
          for (;;) {
            std::unique_lock lock(m);
            // The predicate is always false, so the wait lasts a full tick unless a stop is
            // requested. That request wakes it at once, and destroying the watch need not wait out
            // the tick.
            if (cv.wait_for(lock, stop, tick, [] { return false; }); stop.stop_requested()) return;
            auto now = clock::now();
            std::uint64_t handed = body.handed();
            if (handed >= body.length()) return;
            // Old samples are then dropped until the front one is the newest that is at least a
            // window old, so the rate is taken over one window or slightly more.
            samples.emplace_back(now, handed);
            while (samples.size() > 1 && now - samples[1].first >= rule.window) samples.pop_front();
            // Nothing is judged before a full window has passed. With the default rule, 60 s ask
            // for 61440 bytes; one byte less counts as a stall.
            if (now - samples.front().first >= rule.window) {
              auto seconds = std::chrono::duration<double>(now - samples.front().first).count();
              if (static_cast<double>(handed - samples.front().second) < rule.min_bytes_per_second * seconds) {
                // Set before the abort, so that a send ended by this abort finds the reason
                // already in place.
                stalled.store(true);
                abort->abort();
                return;
              }
            }
          }
        }) {}

  std::atomic<bool> stalled{false};

 private:
  // Declared after `stalled`, so the flag exists before the thread starts and outlives the join.
  std::jthread thread_;
};

}  // namespace

json to_json(const UploadResponse& response) {
  static const auto fields =
      std::tuple{record::required("status", &UploadResponse::status), record::required("body", &UploadResponse::body)};
  return record::write(response, fields);
}

json to_json(const Progress& progress) {
  static const auto fields =
      std::tuple{record::required("id", &Progress::id), record::required("sent", &Progress::sent),
                 record::required("total", &Progress::total)};
  return record::write(progress, fields);
}

// Only the part before the semicolon must have the form type/subtype: "text/plain ; charset=utf-8"
// is judged as "text/plain". A slash at either end fails, and so does a second one, as it is no
// token character.
bool valid_mime(std::string_view mime) {
  auto semi = mime.find(';');
  std::string_view type = mime.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  auto slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    if (i != slash && !is_token_char(static_cast<unsigned char>(type[i]))) return false;
  }
  // Covers the parameters too, since the text goes unchanged into a header line that a CR or LF
  // would end. It also refuses NUL, which strchr in is_token_char matches as the end of its list.
  for (unsigned char c : mime) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Both numbers are cut to whole units: 1536 bytes per second over 1500 ms reads as 1 KB/sn and 1
// sn.
std::string stall_text(const StallRule& rule) {
  return fmt::format("Yükleme durdu: bağlantı {} sn boyunca {} KB/sn altında kaldı",
                     std::chrono::duration_cast<std::chrono::seconds>(rule.window).count(),
                     rule.min_bytes_per_second / 1024);
}

// Field values go in as they are; only names are quoted. The MIME type is not checked here, so a
// caller has to do it first, as send_bytes does.
Framing multipart_framing(const SendArgs& args, const std::string& boundary) {
  Framing f;
  for (const auto& [name, value] : args.fields) {
    f.head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary,
                          quote_name(name), value);
  }
  f.head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n", boundary,
                        quote_name(args.field), quote_name(args.file_name));
  if (args.mime) f.head += fmt::format("Content-Type: {}\r\n", *args.mime);
  f.head += "\r\n";
  // The leading CRLF belongs to the delimiter, not to the file; the two dashes after the boundary
  // close the body.
  f.tail = fmt::format("\r\n--{}--\r\n", boundary);
  return f;
}

std::expected<UploadResponse, std::string> send_file(const SendArgs& args, const std::filesystem::path& file,
                                                     std::uint64_t total, const ProgressSink& progress,
                                                     const std::shared_ptr<http::AbortFlag>& abort, StallRule stall) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // Keeps the descriptor open until send_bytes has returned, because the source reads from it
  // during the send.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  Source source = [fd](std::span<char> out) -> std::expected<void, std::string> {
    std::size_t got = 0;
    while (got < out.size()) {
      // One read may bring less than asked, so it repeats until the span is full. Reaching the end
      // of the file first is an error, as the length is already declared; bytes beyond `total` are
      // not sent.
      ssize_t r = ::read(fd, out.data() + got, out.size() - got);
      if (r < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      if (r == 0) return std::unexpected(std::string("dosya gönderilirken kısaldı"));
      got += static_cast<std::size_t>(r);
    }
    return {};
  };
  return send_bytes(args, source, total, progress, abort, stall);
}

std::expected<UploadResponse, std::string> send_bytes(const SendArgs& args, const Source& source, std::uint64_t total,
                                                      const ProgressSink& progress,
                                                      const std::shared_ptr<http::AbortFlag>& abort, StallRule stall) {
  if (args.mime && !valid_mime(*args.mime)) return std::unexpected(fmt::format("geçersiz içerik türü: {}", *args.mime));

  std::string boundary = random_boundary();
  BodyStream body(multipart_framing(args, boundary), source, total, progress);

  http::Request request;
  std::string method = args.method;
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  // Only "put", in any letter case, gives PUT; everything else, such as "patch", goes out as POST.
  request.method = method == "PUT" ? "PUT" : "POST";
  request.url = args.url;
  for (const auto& header : args.headers) request.headers.push_back(header);
  request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
  request.body = http::StreamBody{[&body](std::span<char> out) { return body.read(out); }, body.length()};
  request.abort = abort;
  service_answer::bound(request);  // the service's answer to an upload is a JSON document

  std::optional<StallWatch> watch;
  // Started before the send, so a connection that takes no byte for a whole window also counts as
  // stalled.
  watch.emplace(body, stall, abort);
  http::Client client;
  auto answer = client.send(request);
  bool stalled = watch->stalled.load();
  watch.reset();
  // An answer that did arrive wins over a raised flag. The watch and a cancel raise the same flag,
  // so the stall is asked about first; the source's text goes before the client's because it names
  // the cause.
  if (!answer) {
    if (stalled) return std::unexpected(stall_text(stall));
    if (abort->aborted()) return std::unexpected(std::string(kCancelledText));
    if (!body.read_error().empty()) return std::unexpected(body.read_error());
    return std::unexpected(answer.error().message.empty() ? std::string(http::describe(answer.error().kind))
                                                          : answer.error().message);
  }
  return UploadResponse{static_cast<std::uint16_t>(answer->status), std::move(answer->body)};
}

}  // namespace ostrel::upload

namespace ostrel {

namespace {

std::expected<std::string, std::string> text(const json& v) {
  if (!v.is_string()) return std::unexpected("invalid type: " + json_type_name(v) + ", expected a string");
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> some_text(const json& v) {
  auto t = text(v);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

// Order and duplicates are kept, and one bad item refuses the whole list.
std::expected<upload::Pairs, std::string> pairs(const json& v) {
  if (!v.is_array()) return std::unexpected("type must be array, but is " + json_type_name(v));
  upload::Pairs out;
  for (const auto& item : v) {
    if (!item.is_array() || item.size() != 2 || !item[0].is_string() || !item[1].is_string()) {
      return std::unexpected(std::string("invalid type: expected a pair of strings"));
    }
    out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  }
  return out;
}

// Each row ties a JSON key to a member and to the reader that checks its type. The defaults for
// method and field repeat those in SendArgs and should change together with them.
const auto& send_fields() {
  using upload::SendArgs;
  static const auto fields = std::tuple{record::required("id", &SendArgs::id, text),
                                        record::required("url", &SendArgs::url, text),
                                        record::defaulted("method", &SendArgs::method, "POST", text),
                                        record::defaulted("field", &SendArgs::field, "file", text),
                                        record::required("fileName", &SendArgs::file_name, text),
                                        record::defaulted("mime", &SendArgs::mime, std::nullopt, some_text),
                                        record::defaulted("fields", &SendArgs::fields, {}, pairs),
                                        record::defaulted("headers", &SendArgs::headers, {}, pairs)};
  return fields;
}

// Puts the key after the reader's reason: a bad item in the headers gives "invalid type: expected
// a pair of strings for `headers`".
std::string refused(std::string_view key, const json&, const std::string& reason) {
  return fmt::format("{} for `{}`", reason, key);
}

std::string not_args(const json& v) { return "invalid type: " + json_type_name(v) + ", expected struct SendArgs"; }

// The 8 is the number of rows in send_fields and has to follow it.
std::string wrong_length(std::size_t size) {
  return fmt::format("invalid length {}, expected struct SendArgs with 8 elements", size);
}

constexpr record::Rules kSendRules{
    .null_is_absent = true, .refused = refused, .not_object = not_args, .wrong_length = wrong_length};

}  // namespace

std::expected<upload::SendArgs, std::string> Decode<upload::SendArgs>::from(const json& v) {
  return record::read<upload::SendArgs>(v, send_fields(), kSendRules);
}

}  // namespace ostrel
