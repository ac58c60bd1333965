#pragma once
// Putting an item of the clipboard pool on this device's clipboard: on the user's request (clip_copy)
// or as the service pushes it, for the devices the user chose (clip_received). The hashes of what is
// written are recorded first, so that the watcher never sends it back.

#include "clipsync/records.h"
#include "clipsync/state.h"
#include "session/state.h"

#include <expected>
#include <string>

namespace ostrel::clipsync {

std::expected<void, std::string> copy_item(session::SyncState& session, ClipState& clip, const ClipItem& item);

// True when the item was written; false when this device does not take it on its own.
std::expected<bool, std::string> receive_item(session::SyncState& session, ClipState& clip, const ClipItem& item);

}  // namespace ostrel::clipsync
