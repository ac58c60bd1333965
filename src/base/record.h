#pragma once
// One description of a record's fields serves both directions: writing the record as a JSON object with
// its keys in the described order, and reading it back with the defaults and refusal texts that stored
// files, peers and logs already know.
//
//   const auto& root_fields() {
//     static const auto fields = std::tuple{record::required("localPath", &RootCfg::local_path),
//                                           record::defaulted("enabled", &RootCfg::enabled, true)};
//     return fields;
//   }
//   json to_json(const RootCfg& r) { return record::write(r, root_fields()); }
//   ... Decode<RootCfg>::from(const json& v) { return record::read<RootCfg>(v, root_fields()); }
//
// A member is written by what it holds: an empty optional as null (or, for a key described as left out
// when empty, not at all), a list as an array, a record that has a `to_json` of its own (found beside its
// type) through it, anything else as nlohmann writes it. A record given up by its caller (an rvalue) has
// its members moved into the JSON, so a large list of rows is not copied. It is
// read through Decode<T> (or the field's own reader, where the record words a refusal its own way), so
// nested records and lists read with their own descriptions. Keys the
// description does not name are ignored when reading and never written.

#include "base/command.h"

#include <concepts>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel::record {

// "field `K`: {reason}", the reason being the decoder's text for the value.
std::string field_reason(std::string_view key, const json& value, const std::string& reason);
// "type must be object, but is {type}".
std::string must_be_object(const json& value);

// How one record is read; the texts differ between records because each is known to its readers.
struct Rules {
  // Whether a null member counts as absent (true), or is decoded like any other value (false), so that
  // only an optional member accepts it.
  bool null_is_absent = false;
  // The reason for a member whose value the decoder refused.
  std::string (*refused)(std::string_view key, const json& value, const std::string& reason) = field_reason;
  // The reason for a value that is not an object (nor, where allowed, an array).
  std::string (*not_object)(const json& value) = must_be_object;
  // Set where the record may also come as an array of all its values in their order: the reason for an
  // array of another length. Unset: an array is refused like any other value that is not an object.
  std::string (*wrong_length)(std::size_t size) = nullptr;
  // Whether such an array may leave out its last values, which then count as absent: only a longer one
  // is refused.
  bool short_array = false;
};

// Reads a member's value where the record words a refusal its own way, or for a type without Decode<T>.
template <class T>
using Reader = std::expected<T, std::string> (*)(const json& value);

// One member: its key, for a key that may be absent the value it then takes, and how its value is read:
// through Decode<T>, or (kOwn) through its own reader. Decode<T> is looked for only in a record that is
// read, and only for the members without a reader.
template <class R, class T, bool kOwn = false>
struct Field {
  static constexpr bool own_reader = kOwn;
  std::string_view key;
  T R::*member;
  std::optional<T> fallback;   // unset: "missing field `K`" when absent
  Reader<T> reader = nullptr;  // set where kOwn
  bool left_out_when_empty = false;
};

template <class R, class T>
Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, std::nullopt};
}

template <class R, class T>
Field<R, T, true> required(std::string_view key, T R::*member, Reader<std::type_identity_t<T>> reader) {
  return {key, member, std::nullopt, reader};
}

template <class R, class T>
Field<R, T> defaulted(std::string_view key, T R::*member, std::type_identity_t<T> fallback = T{}) {
  return {key, member, std::move(fallback)};
}

template <class R, class T>
Field<R, T, true> defaulted(std::string_view key, T R::*member, std::type_identity_t<T> fallback,
                            Reader<std::type_identity_t<T>> reader) {
  return {key, member, std::move(fallback), reader};
}

// An optional member whose key is written only when it holds a value, and which reads as empty when the
// key is absent.
template <class R, class T>
Field<R, std::optional<T>> left_out_when_empty(std::string_view key, std::optional<T> R::*member) {
  return {key, member, std::optional<std::optional<T>>(std::in_place), nullptr, true};
}

template <class T>
json encode(T&& value);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

}  // namespace detail

// The value as JSON; what an rvalue holds is moved, not copied.
template <class T>
json encode(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (detail::IsOptional<V>::value) {
    return value ? encode(*std::forward<T>(value)) : json(nullptr);
  } else if constexpr (detail::IsVector<V>::value) {
    json out = json::array();
    for (auto& item : value) {
      if constexpr (std::is_lvalue_reference_v<T>) {
        out.push_back(encode(item));
      } else {
        out.push_back(encode(std::move(item)));
      }
    }
    return out;
  } else if constexpr (requires {
                         { to_json(value) } -> std::same_as<json>;
                       }) {
    return to_json(value);
  } else {
    return json(std::forward<T>(value));
  }
}

namespace detail {

// Record is const R& or R&&: the members are copied from the one and moved from the other.
template <class Record, class Fields>
json write_fields(Record&& record, const Fields& fields) {
  json out = json::object();
  auto put = [&](const auto& field) {
    auto&& member = std::forward<Record>(record).*field.member;
    if constexpr (IsOptional<std::remove_cvref_t<decltype(member)>>::value) {
      if (field.left_out_when_empty && !member) return;
    }
    out[std::string(field.key)] = encode(std::forward<decltype(member)>(member));
  };
  std::apply([&](const auto&... field) { (put(field), ...); }, fields);
  return out;
}

}  // namespace detail

// The record as an object with the described keys in their order.
template <class R, class... T, bool... Own>
json write(const R& record, const std::tuple<Field<R, T, Own>...>& fields) {
  return detail::write_fields(record, fields);
}

// The same from a record its caller gives up: its members are moved into the object.
template <class R, class... T, bool... Own>
json write(R&& record, const std::tuple<Field<R, T, Own>...>& fields) {
  return detail::write_fields(std::move(record), fields);
}

// The record in the value, or the first reason it cannot be read, in the described order.
template <class R, class... T, bool... Own>
std::expected<R, std::string> read(const json& value, const std::tuple<Field<R, T, Own>...>& fields,
                                   const Rules& rules = {}) {
  const bool by_position = value.is_array() && rules.wrong_length != nullptr;
  if (!value.is_object() && !by_position) return std::unexpected(rules.not_object(value));
  if (by_position && (value.size() > sizeof...(T) || (value.size() < sizeof...(T) && !rules.short_array)))
    return std::unexpected(rules.wrong_length(value.size()));
  R out{};
  std::optional<std::string> error;
  std::size_t index = 0;
  auto take = [&](const auto& field) {
    const json* member = nullptr;
    if (by_position) {
      if (index < value.size()) member = &value[index];
    } else if (auto it = value.find(field.key); it != value.end()) {
      member = &*it;
    }
    ++index;
    if (member != nullptr && rules.null_is_absent && member->is_null()) member = nullptr;
    if (member == nullptr) {
      if (!field.fallback) {
        error = "missing field `" + std::string(field.key) + "`";
        return false;
      }
      out.*field.member = *field.fallback;
      return true;
    }
    using F = std::remove_cvref_t<decltype(field)>;
    using V = std::remove_cvref_t<decltype(out.*field.member)>;
    auto value_read = [&]() -> std::expected<V, std::string> {
      if constexpr (F::own_reader) {
        return field.reader(*member);
      } else {
        return decode_json<V>(*member);
      }
    }();
    if (!value_read) {
      error = rules.refused(field.key, *member, value_read.error());
      return false;
    }
    out.*field.member = std::move(*value_read);
    return true;
  };
  std::apply([&](const auto&... field) { (take(field) && ...); }, fields);
  if (error) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace ostrel::record
