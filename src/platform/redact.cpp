#include "platform/redact.h"

#include <algorithm>

namespace ostrel::redact {

namespace {

// How much of a line already let out is kept to recognise a name that continues in the next piece:
// longer than "bearer" with any sensible run of blanks after it, and than "token%3D".
constexpr std::size_t kContext = 64;

// The characters of a credential: a bearer token's (letters, digits, "-._~+/="), and "%" of its
// percent-encoded form.
// Shorter runs after "Bearer" are taken for words.
constexpr std::size_t kShortestBearer = 16;

bool value_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/' || c == '=' || c == '%';
}

bool ends_with_ci(std::string_view text, std::size_t end, std::string_view word) {
  if (end < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[end - word.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether a credential begins at `i`: right after "token=" or "token%3D", or after "Bearer" and blanks.
bool value_starts(std::string_view text, std::size_t i) {
  if (i == 0 || !value_char(text[i])) return false;
  if (text[i - 1] == '=') return ends_with_ci(text, i - 1, "token");
  if (ends_with_ci(text, i, "%3d")) return ends_with_ci(text, i - 3, "token");
  if (value_char(text[i - 1])) return false;
  std::size_t j = i;
  while (j > 0 && (text[j - 1] == ' ' || text[j - 1] == '\t')) --j;
  if (j == i || !ends_with_ci(text, j, "bearer") || (j > 6 && alnum(text[j - 7]))) return false;
  // A word of prose after "bearer" is no credential: bearer tokens are long. A run cut by the end of
  // the text may go on after it, so it counts as long.
  std::size_t end = i;
  while (end < text.size() && value_char(text[end]) && end - i < kShortestBearer) ++end;
  return end - i == kShortestBearer || end == text.size();
}

// Appends the redacted form of text[from..] to `out`. `text` before `from` was let out already and is
// only looked at for names; `in_value` says it ended inside a credential, and says so of `text` after.
void redact_into(std::string_view text, std::size_t from, bool& in_value, std::string& out) {
  std::size_t i = from;
  if (in_value) {
    while (i < text.size() && value_char(text[i])) ++i;
    in_value = i == text.size();
  }
  std::size_t copied = i;
  while (i < text.size()) {
    if (!value_starts(text, i)) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, i - copied));
    out.append(kMask);
    while (i < text.size() && value_char(text[i])) ++i;
    in_value = i == text.size();
    copied = i;
  }
  out.append(text.substr(copied));
}

}  // namespace

std::string redact(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_value = false;
  redact_into(text, 0, in_value, out);
  return out;
}

void LineRedactor::let_out(std::string_view piece, std::string& out) {
  std::string text = context_;
  text.append(piece);
  redact_into(text, context_.size(), in_value_, out);
  context_ = text.substr(text.size() - std::min(text.size(), kContext));
}

std::string LineRedactor::feed(std::string_view bytes) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n', start)) {
    std::string_view rest = bytes.substr(start, end + 1 - start);
    if (pending_.empty()) {
      let_out(rest, out);
    } else {
      pending_.append(rest);
      let_out(pending_, out);
      pending_.clear();
    }
    context_.clear();
    in_value_ = false;
    start = end + 1;
  }
  pending_.append(bytes.substr(start));
  if (pending_.size() >= max_line_) {
    let_out(pending_, out);
    pending_.clear();
  }
  return out;
}

std::string LineRedactor::finish() {
  std::string out;
  let_out(pending_, out);
  pending_.clear();
  context_.clear();
  in_value_ = false;
  return out;
}

}  // namespace ostrel::redact
