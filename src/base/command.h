#pragma once
// What a command handler sees of one call, and the row type of the command table.
//
// A handler returns the JSON answer or the user's error text. Arguments are decoded with Call::arg and
// Call::opt, which produce the dispatcher's exact refusal texts; a handler decodes its parameters in
// their declared order and returns the first failure unchanged (see OSTREL_TRY).
//
// Every row declares the argument keys its handler decodes (ArgSpec), and the UI's command map is
// checked against those declarations by a test: a command cannot gain an argument on one side only.

#include "base/app.h"

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace ostrel {

using Result = std::expected<json, std::string>;
using Bytes = std::vector<std::uint8_t>;

// Request headers of a call; names are stored in lower case.
using Headers = std::map<std::string, std::string>;

// Converts a JSON value to a parameter type, with the range checks that nlohmann-json leaves out.
// Specialise Decode<T> (in the area that owns T) for records that cross the bridge.
template <class T, class = void>
struct Decode;

template <class T>
std::expected<T, std::string> decode_json(const json& value) {
  return Decode<T>::from(value);
}

// Text of the JSON type of a value as the reader names it ("string", "number", ...).
std::string json_type_name(const json& value);

// The argument keys a row's handler decodes, as one text: keys separated by spaces, an optional key
// followed by "?" ("path ext?"), "" for none, and kBytesArgs for a call whose payload is raw bytes.
// Call::arg and Call::opt refuse a key the row does not declare in that form, so the declaration
// cannot fall behind the handler.
using ArgSpec = std::string_view;
inline constexpr ArgSpec kBytesArgs = "<bytes>";

// Whether the declaration names the key, as required or as optional.
bool declares(ArgSpec spec, std::string_view key, bool optional);

struct Call {
  std::string name;
  std::variant<json, Bytes> payload;  // a JSON object of arguments, or raw bytes
  Headers headers;
  App* app = nullptr;
  // The argument keys of the row that handles the call; set by run_handler. Unset for a call built by
  // hand, which reads any key.
  std::optional<ArgSpec> declared;

  bool is_bytes() const { return std::holds_alternative<Bytes>(payload); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&payload); }
  // The header value, or empty when the call has no such header. The name is matched without case.
  std::optional<std::string> header(std::string_view name) const;

  // A required argument.
  template <class T>
  std::expected<T, std::string> arg(std::string_view key) const {
    auto raw = lookup(key, /*optional=*/false);
    if (!raw) return std::unexpected(raw.error());
    auto value = decode_json<T>(**raw);
    if (!value) return std::unexpected(invalid(key, value.error()));
    return value;
  }
  // An optional argument: a missing key or JSON null gives an empty value.
  template <class T>
  std::expected<std::optional<T>, std::string> opt(std::string_view key) const {
    auto raw = lookup(key, /*optional=*/true);
    if (!raw) return std::unexpected(raw.error());
    if (*raw == nullptr || (*raw)->is_null()) return std::optional<T>{};
    auto value = decode_json<T>(**raw);
    if (!value) return std::unexpected(invalid(key, value.error()));
    return std::optional<T>(std::move(*value));
  }

  // "invalid args `{key}` for command `{name}`: {message}"
  std::string invalid(std::string_view key, std::string_view message) const;

 private:
  // The value under the key; null pointer for a missing optional key; an error text otherwise.
  std::expected<const json*, std::string> lookup(std::string_view key, bool optional) const;
};

// Unwraps an expected value into a new variable or returns its error from the enclosing handler.
#define OSTREL_CONCAT_INNER(a, b) a##b
#define OSTREL_CONCAT(a, b) OSTREL_CONCAT_INNER(a, b)
#define OSTREL_TRY(decl, expr) OSTREL_TRY_IMPL(decl, expr, OSTREL_CONCAT(ostrel_try_, __LINE__))
#define OSTREL_TRY_IMPL(decl, expr, tmp)                    \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)

enum class Runs { Main, Task };

using Handler = Result (*)(Call& call);

// An area's commands.cpp lists its rows as one `constexpr CommandRow kRows[]` of `{name, runs, handler,
// args}`, the handler of command `x` named `on_x` (one handler that serves several commands is named for
// what it answers).
struct CommandRow {
  std::string_view name;
  Runs runs;
  Handler handler;
  ArgSpec args;  // the keys the handler decodes
};

// ---- decoders of the plain types --------------------------------------------------------------------

template <>
struct Decode<std::string> {
  static std::expected<std::string, std::string> from(const json& v) {
    if (!v.is_string()) return std::unexpected("type must be string, but is " + json_type_name(v));
    return v.get<std::string>();
  }
};

template <>
struct Decode<bool> {
  static std::expected<bool, std::string> from(const json& v) {
    if (!v.is_boolean()) return std::unexpected("type must be boolean, but is " + json_type_name(v));
    return v.get<bool>();
  }
};

template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> from(const json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(range(v));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return std::unexpected(range(v));
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(range(v));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(range(v));
      }
      return static_cast<T>(i);
    }
    if (v.is_number_float())
      return std::unexpected("invalid type: floating point `" + v.dump() + "`, expected " + kind());
    return std::unexpected("type must be number, but is " + json_type_name(v));
  }
  static std::string kind() { return std::string(std::is_unsigned_v<T> ? "u" : "i") + std::to_string(sizeof(T) * 8); }
  static std::string range(const json& v) { return "invalid value: integer `" + v.dump() + "`, expected " + kind(); }
};

template <>
struct Decode<double> {
  static std::expected<double, std::string> from(const json& v) {
    if (!v.is_number()) return std::unexpected("type must be number, but is " + json_type_name(v));
    return v.get<double>();
  }
};

template <>
struct Decode<json> {
  static std::expected<json, std::string> from(const json& v) { return v; }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const json& v) {
    if (!v.is_array()) return std::unexpected("type must be array, but is " + json_type_name(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto d = decode_json<T>(item);
      if (!d) return std::unexpected(d.error());
      out.push_back(std::move(*d));
    }
    return out;
  }
};

template <class T>
struct Decode<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> from(const json& v) {
    if (!v.is_object()) return std::unexpected("type must be object, but is " + json_type_name(v));
    std::map<std::string, T> out;
    for (const auto& [k, item] : v.items()) {
      auto d = decode_json<T>(item);
      if (!d) return std::unexpected(d.error());
      out.emplace(k, std::move(*d));
    }
    return out;
  }
};

template <class T>
struct Decode<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> from(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto d = decode_json<T>(v);
    if (!d) return std::unexpected(d.error());
    return std::optional<T>(std::move(*d));
  }
};

}  // namespace ostrel
