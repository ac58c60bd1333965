#pragma once
// Masks credentials in text the program prints: the value of every URL or form parameter whose name ends
// in "token" (`access_token=…`, `token=…`, also percent-encoded as `token%3D…`) and the credential after
// "Bearer ". Used on the program's standard output and error, which WebKit's web processes share and
// where the page's console may echo an address that carries the user's token.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::redact {

inline constexpr std::string_view kMask = "***";

// The text with every credential value replaced by kMask.
std::string redact(std::string_view text);

// Redacts a stream line by line: bytes go in as they were written, lines come out redacted, in order,
// once their end has arrived. A line longer than `max_line` is let out in pieces of about that size; a
// credential or its name split across two pieces is still masked.
class LineRedactor {
 public:
  explicit LineRedactor(std::size_t max_line = 64 * 1024) : max_line_(max_line) {}

  // The redacted form of the lines (and over-long pieces) that `bytes` completes.
  std::string feed(std::string_view bytes);
  // The redacted form of what is left: a last line without its end. The redactor starts afresh.
  std::string finish();

 private:
  void let_out(std::string_view piece, std::string& out);

  std::size_t max_line_;
  std::string pending_;
  // The end of the part of the current line already let out, for names that continue in the next piece.
  std::string context_;
  // Whether the part already let out ended inside a credential, whose rest is masked too.
  bool in_value_ = false;
};

}  // namespace ostrel::redact
