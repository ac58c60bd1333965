#pragma once
// The Redis wire protocol: replies as values, an incremental reader for RESP2 and RESP3 replies, and
// the writer of commands (always RESP2 multi-bulk arrays, which every server version reads).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::redisdb {

// One reply as the server sent it.
struct Value {
  enum class Kind {
    Nil,
    Integer,
    Bulk,
    Simple,
    Array,
    Set,
    Map,  // elems holds key, value, key, value, ...
    Double,
    Boolean,
    Verbatim,   // text holds the whole payload, format tag included ("txt:...")
    BigNumber,  // text holds the digits, with "-" for a negative value
    Attribute,  // elems holds the attribute's key/value pairs followed by the value it annotates
    Push,
    Error,  // text holds the message ("ERR ...", "MOVED 1 host:port", ...)
  };

  Kind kind = Kind::Nil;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<Value> elems;

  static Value nil() { return {}; }
  static Value of_integer(std::int64_t i) {
    Value v;
    v.kind = Kind::Integer;
    v.integer = i;
    return v;
  }
  static Value of_text(Kind kind, std::string s) {
    Value v;
    v.kind = kind;
    v.text = std::move(s);
    return v;
  }
  static Value of_elems(Kind kind, std::vector<Value> elems) {
    Value v;
    v.kind = kind;
    v.elems = std::move(elems);
    return v;
  }
  bool is_error() const { return kind == Kind::Error; }
};

// The first error reply found in the value, depth first (the value itself, or one nested in an array,
// set, map, attribute or push), or null.
const Value* find_error(const Value& v);

// A command: its name followed by its arguments, each a byte string.
using Command = std::vector<std::string>;

// Appends the command as a RESP array of bulk strings.
void encode_command(const Command& cmd, std::string& out);
std::string encode_command(const Command& cmd);

// Reads replies from a byte stream that arrives in pieces of any size. Keeps the aggregates it is
// still filling between calls, so a large reply is read once, however it is cut.
class Reader {
 public:
  // Limits that keep a hostile or broken peer from exhausting memory or the stack.
  static constexpr std::size_t kMaxDepth = 512;
  static constexpr std::int64_t kMaxBulk = 512LL * 1024 * 1024;
  static constexpr std::int64_t kMaxElements = 1LL << 32;
  static constexpr std::int64_t kMaxReserve = 1LL << 21;

  void feed(std::string_view bytes);
  // The next complete reply; empty when more bytes are needed; an error text when the stream is not
  // valid RESP (the reader is then unusable).
  std::expected<std::optional<Value>, std::string> next();
  // Bytes received but not yet part of a returned reply.
  std::size_t buffered() const { return buf_.size() - pos_; }

 private:
  struct Frame {
    Value value;
    std::int64_t remaining;
  };
  // Reads one complete scalar or the header of an aggregate at pos_. Empty when incomplete.
  std::expected<bool, std::string> step();
  void complete(Value v);

  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  std::optional<Value> done_;
  std::string failed_;
};

}  // namespace ostrel::redisdb
