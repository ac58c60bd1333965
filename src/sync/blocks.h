#pragma once
// The service's block store and commit, as this device sends and reads them: which blocks the service
// lacks, storing one block, and committing file changes of one namespace. Each request goes through the
// caller's server client; nothing here holds a lock or keeps state.

#include "session/client.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sync {

inline constexpr std::size_t kCheckBatch = 5000;   // digests per check request
inline constexpr std::size_t kCommitBatch = 1000;  // changes per commit request

// One file change of a commit. A change with content has size, hash, blocks and mtime; a deletion has
// only path, kind and delete.
struct Change {
  std::string path;
  std::string kind = "file";
  std::optional<std::string> moved_from;
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;
  std::optional<std::vector<std::string>> blocks;
  std::optional<std::string> mtime;
  std::optional<std::int64_t> base_version_id;
  std::optional<bool> is_delete;
};

// Keys in the order path, kind, movedFrom, size, hash, blocks, mtime, baseVersionId, delete; an absent
// field is left out, never written as null.
json to_json(const Change& change);

// The body of a commit: the target namespace (null for this device's own) and the changes.
struct CommitRequest {
  std::optional<std::int64_t> target_device_id;
  std::vector<Change> changes;
};

// Keys in the order targetDeviceId, changes.
json to_json(CommitRequest&& request);

struct CommitResult {
  std::string path;
  std::string status;  // "ok", "conflict" and "missing_blocks" are acted on
  std::optional<std::int64_t> node_id;
  std::optional<std::int64_t> version_id;
  std::optional<std::int64_t> head_version_id;
  std::vector<std::string> missing_blocks;
  std::optional<std::string> message;
};

struct CommitResp {
  std::vector<CommitResult> results;
  std::int64_t seq = 0;
};

// The answer decoded: results and seq required, every result's path and status required, optional
// fields absent or null alike, unknown keys ignored. Empty when the answer is not of that shape.
std::optional<CommitResp> parse_commit_resp(const json& doc);

// The digests of the answer's "missing" list that are texts; nothing when the list is absent or not a
// list.
std::vector<std::string> missing_in(const json& doc);

// Asks which of the digests the service lacks, in requests of at most kCheckBatch digests, one after the
// other; sends nothing for an empty list. The digests must be distinct.
std::expected<std::vector<std::string>, std::string> check_blocks(session::ServerClient& client,
                                                                  std::span<const std::string> hashes);

// Stores one block under its digest.
std::expected<void, std::string> store_block(session::ServerClient& client, std::string_view hash, std::string bytes);

// Commits at most kCommitBatch changes; `target` is empty for this device's own namespace.
std::expected<CommitResp, std::string> commit(session::ServerClient& client, std::optional<std::int64_t> target,
                                              std::span<const Change> changes);

}  // namespace ostrel::sync
