#pragma once
// The clipboard watcher: once a second, while auto-send is on, it looks at the clipboard and sends new
// content (a text every tick, an image or copied files every second tick) or tells the page why not.
// One per process, started by the first clip_start or clip_set_settings, running until the end.

#include "base/app.h"
#include "clipsync/state.h"
#include "session/state.h"

#include <memory>

namespace ostrel::clipsync {

// Starts the watcher unless it was started before in this process.
void start_watcher(App& app, const std::shared_ptr<ClipState>& clip, const std::shared_ptr<session::SyncState>& session);

}  // namespace ostrel::clipsync
