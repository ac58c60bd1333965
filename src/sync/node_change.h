#pragma once
// One page of the service's change feed as the puller reads it. The page is decoded strictly: a member
// given twice, a required member missing or a value of the wrong type makes the whole page unreadable,
// so that a half-understood page never moves the feed position.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sync {

struct NodeChange {
  std::int64_t id = 0;         // the node's id; kept through moves and renames
  std::int64_t device_id = 0;  // the device whose tree holds the node: the namespace of its path
  std::string path;
  std::string kind;  // "dir" for a folder, anything else is a file
  std::optional<std::int64_t> version_id;
  std::optional<std::int64_t> size;
  std::optional<std::string> hash;
  bool is_deleted = false;
  bool has_conflict = false;
  std::optional<std::int64_t> author_device_id;
  std::int64_t seq = 0;

  bool is_dir() const { return kind == "dir"; }
};

struct ChangesResp {
  std::vector<NodeChange> changes;
  bool more = false;
  std::int64_t seq = 0;  // the position reached: the next page is asked for after it
};

// The page in an answer body, or the reason it is unreadable (begins with "error decoding response
// body"). Unknown members are ignored.
std::expected<ChangesResp, std::string> decode_changes(std::string_view body);

}  // namespace ostrel::sync
