#pragma once
// The one road by which the program reads what the online service answers (the device session's client
// and those built on it). A broken or hostile service must not crash, exhaust or stall this device, so
// every answer is read with three bounds: its size (per
// kind of answer: small for JSON documents, larger for data held in memory, none for bodies streamed to a
// file, whose reader bounds them), its time (the client's limit of the whole exchange) and the depth of its
// JSON, which is refused before any deep value is built (copying or destroying a deep document recurses
// once per level). Documents are handed on by value to be moved, never copied.
//
// The service clients (the device session's client and those built on it) read bodies only through this
// header; a test walks their sources to keep it so.

#include "platform/http_client.h"
#include "platform/json_read.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ostrel::service_answer {

enum class Kind {
  Json,  // a JSON document: records, lists, feeds
  Data,  // bytes kept in memory as they are (a clipboard image, an ignore file)
};

// The most body bytes an answer of the kind may carry.
inline constexpr std::size_t kJsonBytes = std::size_t{32} << 20;
inline constexpr std::size_t kDataBytes = std::size_t{256} << 20;

constexpr std::size_t limit(Kind kind) { return kind == Kind::Json ? kJsonBytes : kDataBytes; }

// Bounds a request whose answer is read into memory: by the bound the caller set (at most kDataBytes),
// else as a JSON document.
void bound(http::Request& request);

// The body as JSON with the depth bound of json_read, or the reader's message. Never throws.
std::expected<nlohmann::json, json_read::ParseError> parse(std::string_view body);
std::expected<nlohmann::ordered_json, json_read::ParseError> parse_ordered(std::string_view body);

}  // namespace ostrel::service_answer
