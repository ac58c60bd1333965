#include "sync/node_change.h"

#include "base/record.h"
#include "platform/json_unique.h"
#include "session/client.h"

#include <tuple>

namespace ostrel::sync {
namespace {

// A change's keys in the order they are looked at. Null gives nothing for an optional member and is
// refused by the others, the flags among them (which may only be absent).
const auto& change_fields() {
  static const auto fields = std::tuple{record::required("id", &NodeChange::id),
                                        record::required("deviceId", &NodeChange::device_id),
                                        record::required("path", &NodeChange::path),
                                        record::required("kind", &NodeChange::kind),
                                        record::defaulted("versionId", &NodeChange::version_id),
                                        record::defaulted("size", &NodeChange::size),
                                        record::defaulted("hash", &NodeChange::hash),
                                        record::defaulted("isDeleted", &NodeChange::is_deleted, false),
                                        record::defaulted("hasConflict", &NodeChange::has_conflict, false),
                                        record::defaulted("authorDeviceId", &NodeChange::author_device_id),
                                        record::required("seq", &NodeChange::seq)};
  return fields;
}

const auto& page_fields() {
  static const auto fields =
      std::tuple{record::required("changes", &ChangesResp::changes), record::required("more", &ChangesResp::more),
                 record::required("seq", &ChangesResp::seq)};
  return fields;
}

std::string not_a_change(const json&) { return "a change is not an object"; }
std::string not_a_page(const json&) { return "the page is not an object"; }

// A change that cannot be read gives its own reason; only a `changes` that is no list is named by its key.
std::string page_refused(std::string_view key, const json& value, const std::string& reason) {
  if (key == "changes" && value.is_array()) return reason;
  return record::field_reason(key, value, reason);
}

constexpr record::Rules kChangeRules{.not_object = not_a_change};
constexpr record::Rules kPageRules{.refused = page_refused, .not_object = not_a_page};

}  // namespace
}  // namespace ostrel::sync

namespace ostrel {

template <>
struct Decode<sync::NodeChange> {
  static std::expected<sync::NodeChange, std::string> from(const json& v) {
    return record::read<sync::NodeChange>(v, sync::change_fields(), sync::kChangeRules);
  }
};

}  // namespace ostrel

namespace ostrel::sync {

std::expected<ChangesResp, std::string> decode_changes(std::string_view body) {
  auto doc = json_unique::parse(body);
  if (!doc) return std::unexpected(std::string(session::kDecodeError) + ": " + doc.error());
  // Read in place: the page is never copied.
  auto page = record::read<ChangesResp>(*doc, page_fields(), kPageRules);
  if (!page) return std::unexpected(std::string(session::kDecodeError) + ": " + page.error());
  return page;
}

}  // namespace ostrel::sync
