#pragma once
// Bringing one version of a file from the service to its local place: rebuilt from the 4 MiB blocks
// that the local copy of the previous version still holds plus the missing ones, or downloaded whole.
// Either way the content is written to a temporary name in the target's folder, checked against the
// version's hash and only then renamed onto the target, so that the target holds the old content or the
// new one, never a part. A local file is replaced only while its content is what the index last
// recorded: edits the service has not seen are never overwritten. Every file is read, written and
// renamed relative to the held descriptor of its folder (sync/pull_places.h), so that nothing goes
// outside the synced folder when another local user swaps a folder on the way for a link.

#include "base/app.h"
#include "session/client.h"
#include "session/hashing.h"
#include "sync/state.h"
#include "sync/index.h"
#include "sync/node_change.h"
#include "sync/pull_places.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ostrel::sync {

inline constexpr std::string_view kTempSuffix = "zemlor-tmp";
// Why a file cannot be placed where something other than a file stands.
inline constexpr std::string_view kNotAFile = "hedef bir dosya değil";

// The puller's temporary name: the target's extension followed by ".zemlor-tmp" (report.pdf gives
// report.pdf.zemlor-tmp, Makefile gives Makefile..zemlor-tmp, .bashrc gives .bashrc..zemlor-tmp).
// Both temporary names fit within 255 bytes: a target whose name leaves no room for the suffix gets a
// short hidden name beside it (a dot, 16 hex digits of its name's digest, ".zemlor-tmp").
std::filesystem::path fetch_temp_path(const std::filesystem::path& target);
// The download command's: the extension replaced (report.pdf gives report.zemlor-tmp).
std::filesystem::path download_temp_path(const std::filesystem::path& target);

// Changes the status under the state's lock, then emits "sync:status" with a copy after unlocking.
void report_status(App& app, SyncState& state, const std::function<void(session::Status&)>& change);

// The text that ends a pull or download when stop was requested.
inline constexpr std::string_view kStopped = "Eşitleme durduruldu";

class FetchAhead;

// What one pull lends to the fetches of a page. Used by the engine's thread only.
struct FetchContext {
  App& app;
  SyncState& state;
  session::ServerClient& client;
  IndexDb& db;
  std::stop_token stop;
  FetchAhead* ahead = nullptr;  // the page's versions fetched ahead, if any
  std::size_t at = 0;           // the position in the page of the change being applied
  PlaceCache places{};          // the page's folders and bases, as its changes met them
};

// A change that could not be written here: the local path and why (the system's text where it has one).
struct WriteProblem {
  std::filesystem::path path;
  std::string reason;
};
// How a change ended when the pull goes on: applied or rightly passed over (nothing), or not written.
using Applied = std::optional<WriteProblem>;

// Puts the change's version (its id, deviceId, path, versionId and hash present) at the target below
// `base` (the folder the node's path is joined below) and writes its index row at (deviceId, path);
// `local` is the row of the file now at the target, if any. A folder
// in the target's place that holds nothing but empty folders (what a folder that became a file leaves
// behind) gives way. Passes the change over when the service refuses the download, the target holds
// content the row does not describe, or the content that arrived is not the version's; answers the
// problem when the version cannot be written here (something else in the way, a folder that may not be
// written, a link on the way, a name the disk refuses) and when the answer holds more than the size the
// change announced (the download is broken off there). Fails (ending the pull) only when the transfer
// itself fails or stop is asked.
std::expected<Applied, std::string> fetch_version(FetchContext& ctx, const NodeChange& change,
                                                  const std::filesystem::path& base,
                                                  const std::filesystem::path& target,
                                                  const std::optional<IndexRow>& local);

// Rebuilds the version `version_id` of node `node_id` in the temporary file `temp_name` beside the target
// (both in the held folder of `place`) from the blocks of the local file at the target (its block list as
// stored, "," separated) and the blocks fetched from the service. Gives the
// digests of the assembled file when its hash is `expected_hash`; nothing when assembly is not possible
// (the version or its blocks unknown, nothing to reuse, a local block changed, a refused block, a block
// answer longer than a block, which is broken off there, another hash: the temporary file is removed in
// that last case); an error text when a request could not be
// completed or a file could not be read or written.
std::expected<std::optional<session::HashResult>, std::string> assemble_blocks(
    session::ServerClient& client, const HeldPlace& place, std::string_view local_blocks,
    std::string_view expected_hash, std::int64_t node_id, std::int64_t version_id, std::string_view temp_name,
    std::stop_token stop);

struct DownloadRequest {
  std::int64_t device_id = 0;
  std::string path;  // in that device's tree
  std::int64_t version_id = 0;
  std::string hash;  // of that version
};

// The download the user asked for: the version at its local place (below the mirror root, in the
// device's folder, when no root or mirror places it), streamed to a temporary name, checked against the
// hash, renamed into place and indexed. Answers the local path; emits "sync:changed". Refuses a path that
// could leave its folder and a local file with edits the service has not seen.
std::expected<std::string, std::string> download_version(App& app, SyncState& state, const DownloadRequest& request);

}  // namespace ostrel::sync
