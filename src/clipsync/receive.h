#pragma once
// Putting an item of the clipboard pool on this device's clipboard: on the user's request (clip_copy)
// or as the service pushes it, for the devices the user chose (clip_received). The hashes of what is
// written are recorded first, so that the watcher never sends it back.

#include "clipsync/records.h"
#include "base/app.h"
#include "clipsync/state.h"
#include "session/state.h"

#include <expected>
#include <string>

namespace ostrel::clipsync {

std::expected<void, std::string> copy_item(session::SyncState& session, ClipState& clip, const ClipItem& item);

// True when the item was written; false when this device does not take it on its own.
std::expected<bool, std::string> receive_item(session::SyncState& session, ClipState& clip, const ClipItem& item);

// From now on every sign-out ends the receives and copies in flight (their downloads are cut, and what was
// fetched for the account that signed out is never written), and every sign-in wakes the watcher for the
// settings of the account that signed in.
void follow_sign_ins(App& app);

}  // namespace ostrel::clipsync
