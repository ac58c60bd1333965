#pragma once

#include "base/app.h"

namespace ostrel {

// Registers the state objects that commands share, once each and in this order: SshState, SftpState,
// DbState, RedisState, VoiceState, SyncState, UploadState, ClipState.
void register_states(App& app);

}  // namespace ostrel
