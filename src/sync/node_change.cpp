#include "sync/node_change.h"

#include "base/command.h"
#include "platform/json_unique.h"
#include "session/client.h"

namespace ostrel::sync {
namespace {

using Fail = std::unexpected<std::string>;

std::string failure(std::string_view what) { return std::string(session::kDecodeError) + ": " + std::string(what); }

template <class T>
std::expected<T, std::string> required(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Fail(failure(std::string("missing field `") + key + "`"));
  auto value = decode_json<T>(*it);
  if (!value) return Fail(failure(std::string("field `") + key + "`: " + value.error()));
  return value;
}

// Absent and null both give nothing.
template <class T>
std::expected<std::optional<T>, std::string> nullable(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto value = decode_json<T>(*it);
  if (!value) return Fail(failure(std::string("field `") + key + "`: " + value.error()));
  return std::optional<T>(std::move(*value));
}

// Absent gives false; null is refused like any other value that is not a boolean.
std::expected<bool, std::string> flag(const json& object, const char* key) {
  if (!object.contains(key)) return false;
  return required<bool>(object, key);
}

std::expected<NodeChange, std::string> decode_change(const json& v) {
  if (!v.is_object()) return Fail(failure("a change is not an object"));
  NodeChange c;
  OSTREL_TRY(c.id, required<std::int64_t>(v, "id"));
  OSTREL_TRY(c.device_id, required<std::int64_t>(v, "deviceId"));
  OSTREL_TRY(c.path, required<std::string>(v, "path"));
  OSTREL_TRY(c.kind, required<std::string>(v, "kind"));
  OSTREL_TRY(c.version_id, nullable<std::int64_t>(v, "versionId"));
  OSTREL_TRY(c.size, nullable<std::int64_t>(v, "size"));
  OSTREL_TRY(c.hash, nullable<std::string>(v, "hash"));
  OSTREL_TRY(c.is_deleted, flag(v, "isDeleted"));
  OSTREL_TRY(c.has_conflict, flag(v, "hasConflict"));
  OSTREL_TRY(c.author_device_id, nullable<std::int64_t>(v, "authorDeviceId"));
  OSTREL_TRY(c.seq, required<std::int64_t>(v, "seq"));
  return c;
}

}  // namespace

std::expected<ChangesResp, std::string> decode_changes(std::string_view body) {
  auto doc = json_unique::parse(body);
  if (!doc) return Fail(failure(doc.error()));
  if (!doc->is_object()) return Fail(failure("the page is not an object"));
  ChangesResp page;
  // Read in place: the page is never copied.
  auto found = doc->find("changes");
  if (found == doc->end()) return Fail(failure("missing field `changes`"));
  const json& changes = *found;
  if (!changes.is_array())
    return Fail(failure("field `changes`: type must be array, but is " + json_type_name(changes)));
  page.changes.reserve(changes.size());
  for (const auto& item : changes) {
    OSTREL_TRY(auto change, decode_change(item));
    page.changes.push_back(std::move(change));
  }
  OSTREL_TRY(page.more, required<bool>(*doc, "more"));
  OSTREL_TRY(page.seq, required<std::int64_t>(*doc, "seq"));
  return page;
}

}  // namespace ostrel::sync
