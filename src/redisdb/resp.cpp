/*
 * Encodes commands as RESP arrays and parses the reply stream piece by piece. Bytes enter through
 * feed; next repeats step, which consumes one scalar or one aggregate header, until complete has a
 * finished top-level value in done_. Open aggregates wait as frames on stack_, so a reply may be
 * split between reads at any byte without losing progress. A protocol error is remembered in
 * failed_ and ends the stream for good, as the start of the next reply can no longer be found.
 */
#include "redisdb/resp.h"

#include <fmt/format.h>

#include <charconv>

namespace ostrel::redisdb {

// Searches depth-first, the value itself included, and returns the first error in reply order. The
// pointer leads into v, so it is valid only while v lives unchanged.
const Value* find_error(const Value& v) {
  if (v.kind == Value::Kind::Error) return &v;
  for (const auto& e : v.elems)
    if (const Value* found = find_error(e)) return found;
  return nullptr;
}

// Appends to out, so several commands can be gathered for one write. Lengths count bytes, which
// lets arguments hold line breaks or zeros: GET a becomes *2, $3, GET, $1, a, with \r\n after
// each.
void encode_command(const Command& cmd, std::string& out) {
  out += fmt::format("*{}\r\n", cmd.size());
  for (const auto& arg : cmd) {
    out += fmt::format("${}\r\n", arg.size());
    out += arg;
    out += "\r\n";
  }
}

std::string encode_command(const Command& cmd) {
  std::string out;
  encode_command(cmd, out);
  return out;
}

namespace {

std::optional<std::int64_t> read_int(std::string_view s) {
  // std::from_chars does not accept a leading plus, which RESP allows, so it is removed first:
  // ":+5" reads as 5. Trailing characters and values beyond 64 bits are refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> read_double(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (end != s.data() + s.size()) return std::nullopt;
  // from_chars leaves v untouched when out of range, so the result is rebuilt from the text:
  // "1e-999" becomes 0, "-1e999" becomes minus infinity.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the server meant an infinity or a zero.
    auto e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    bool negative = s.front() == '-';
    v = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return v;
}

std::string printable(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("0x{:02x}", u);
}

}  // namespace

void Reader::feed(std::string_view bytes) {
  // Consumed bytes are dropped when nothing else is left or once they reach 65536. Erasing after
  // each reply would move the remaining bytes again and again.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ >= (1u << 16))) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

std::expected<std::optional<Value>, std::string> Reader::next() {
  if (!failed_.empty()) return std::unexpected(failed_);
  done_.reset();
  while (!done_) {
    auto r = step();
    if (!r) {
      failed_ = r.error();
      return std::unexpected(failed_);
    }
    // An empty optional means that more input is needed. Frames and unread bytes stay in place,
    // and the next call resumes after another feed.
    if (!*r) return std::optional<Value>{};
  }
  auto v = std::move(done_);
  done_.reset();
  return v;
}

void Reader::complete(Value v) {
  // A finished value may finish its parent, and that one its own parent. For *1, *1, :5 the 5
  // fills the inner array, which fills the outer one, which becomes done_; an aggregate that still
  // lacks elements stops the climb.
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    top.value.elems.push_back(std::move(v));
    if (--top.remaining > 0) return;
    v = std::move(top.value);
    stack_.pop_back();
  }
  done_ = std::move(v);
}

std::expected<bool, std::string> Reader::step() {
  using K = Value::Kind;
  if (pos_ >= buf_.size()) return false;
  auto eol = buf_.find("\r\n", pos_ + 1);
  // Returning false must leave pos_ at the type byte, so that the same item is parsed afresh when
  // more bytes have come. The cases below advance pos_ only after their checks on the line pass.
  if (eol == std::string::npos) return false;
  const char type = buf_[pos_];
  const std::string_view line(buf_.data() + pos_ + 1, eol - pos_ - 1);
  const std::size_t after = eol + 2;
  auto bad = [&](std::string_view what) {
    // At most 40 characters of the line are quoted, which keeps the error short however long the
    // line is.
    return std::unexpected(
        fmt::format("Protocol error: {} in reply line {}{}", what, printable(type), line.substr(0, 40)));
  };

  switch (type) {
    case '+':
    case '-':
      pos_ = after;
      complete(Value::of_text(type == '+' ? K::Simple : K::Error, std::string(line)));
      return true;
    case ':': {
      auto i = read_int(line);
      if (!i) return bad("invalid integer");
      pos_ = after;
      complete(Value::of_integer(*i));
      return true;
    }
    case '$':
    case '!':
    case '=': {
      auto len = read_int(line);
      if (!len) return bad("invalid length");
      if (type == '$' && *len == -1) {
        pos_ = after;
        complete(Value::nil());
        return true;
      }
      if (*len < 0 || *len > kMaxBulk) return bad("invalid length");
      auto n = static_cast<std::size_t>(*len);
      // The payload and its closing \r\n must both be present: $5 needs 7 bytes after the header
      // line. Until then the header stays unconsumed and is read again.
      if (buf_.size() - after < n + 2) return false;
      if (buf_[after + n] != '\r' || buf_[after + n + 1] != '\n') return bad("missing end of string");
      K kind = type == '$' ? K::Bulk : type == '!' ? K::Error : K::Verbatim;
      Value v = Value::of_text(kind, buf_.substr(after, n));
      pos_ = after + n + 2;
      complete(std::move(v));
      return true;
    }
    case '*':
    case '~':
    case '%':
    case '|':
    case '>': {
      auto n = read_int(line);
      if (!n) return bad("invalid count");
      if (type == '*' && *n == -1) {
        pos_ = after;
        complete(Value::nil());
        return true;
      }
      if (*n < 0 || *n > kMaxElements) return bad("invalid count");
      K kind = type == '*'   ? K::Array
               : type == '~' ? K::Set
               : type == '%' ? K::Map
               : type == '|' ? K::Attribute
                             : K::Push;
      std::int64_t count = *n;
      // Maps and attributes announce pairs, while frames count single values: %2 waits for 4
      // elements, and |1 waits for 3, its key, its value and the reply that follows.
      if (kind == K::Map || kind == K::Attribute) count *= 2;
      if (kind == K::Attribute) count += 1;  // the value that the attribute annotates
      pos_ = after;
      // An empty aggregate must finish here, because a frame is closed by the arrival of its last
      // element and none would come.
      if (count == 0) {
        complete(Value::of_elems(kind, {}));
        return true;
      }
      // The bound keeps nested headers from growing the stack without end. Empty aggregates do not
      // count towards it, as they open no frame.
      if (stack_.size() >= kMaxDepth) return bad("nesting too deep");
      Frame f{Value::of_elems(kind, {}), count};
      // Room for the announced elements up front (bounded: a broken peer may announce billions), so that
      // a reply of a million elements is not moved again and again while it arrives.
      f.value.elems.reserve(static_cast<std::size_t>(std::min<std::int64_t>(count, kMaxReserve)));
      stack_.push_back(std::move(f));
      return true;
    }
    case '_':
      if (!line.empty()) return bad("invalid null");
      pos_ = after;
      complete(Value::nil());
      return true;
    case ',': {
      auto d = read_double(line);
      if (!d) return bad("invalid double");
      Value v;
      v.kind = K::Double;
      v.number = *d;
      pos_ = after;
      complete(std::move(v));
      return true;
    }
    case '#': {
      if (line != "t" && line != "f") return bad("invalid boolean");
      Value v;
      v.kind = K::Boolean;
      v.boolean = line == "t";
      pos_ = after;
      complete(std::move(v));
      return true;
    }
    case '(': {
      std::string_view digits = line;
      if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return bad("invalid big number");
      // The number stays text because it may exceed 64 bits. A plus is dropped and a minus kept:
      // "+12" gives "12", "-12" stays. The check above also guarantees that line is not empty for
      // front().
      std::string text = line.front() == '-' ? "-" + std::string(digits) : std::string(digits);
      pos_ = after;
      complete(Value::of_text(K::BigNumber, std::move(text)));
      return true;
    }
    default:
      return std::unexpected(
          fmt::format("Protocol error: unexpected byte {} at the start of a reply", printable(type)));
  }
}

}  // namespace ostrel::redisdb
