#pragma once
// The second half of a pass: makes sure the service holds every block the pending changes reference,
// commits them namespace by namespace, writes the answers into the index and records conflicts, with
// its progress in the sync status. Runs inside the engine task.

#include "base/app.h"
#include "sync/state.h"
#include "sync/index.h"
#include "sync/pending_change.h"

#include <cstdint>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sync {

// One key for a path of a namespace, for the maps that pair what the scan and the commit saw of it.
inline std::string key_of(std::int64_t ns, std::string_view path) {
  return std::to_string(ns) + '\n' + std::string(path);
}

// The text of a pass cut short because the engine is stopping; the engine does not report it.
inline constexpr std::string_view kPassStopped = "durduruldu";

// Uploads the missing blocks and commits the changes; success, or the failure text with no commit
// result applied. A file whose block no longer has the digest it was hashed to (it changed since) is
// left out of this pass. The feed position is never moved here: only the puller moves it.
std::expected<void, std::string> commit_pending(App& app, SyncState& state, IndexDb& index,
                                                std::vector<PendingChange> pending, std::int64_t device_id,
                                                std::stop_token stop = {});

}  // namespace ostrel::sync
