#pragma once
// The clipboard watcher: once a second, while auto-send is on, it looks at the clipboard and sends new
// content (a text every tick, an image or copied files every second tick) or tells the page why not.
// One per process, started by the first clip_start or clip_set_settings, running until the end.

#include "base/app.h"
#include "clipsync/state.h"
#include "session/state.h"

#include <cstdint>
#include <memory>

namespace ostrel::clipsync {

// Starts the watcher unless it was started before in this process.
void start_watcher(App& app, const std::shared_ptr<ClipState>& clip,
                   const std::shared_ptr<session::SyncState>& session);

// How many ticks the watcher of this process has begun. Once it reads N + 2 after something happened,
// tick N + 1 began after it and has ended (N + 3 for an even tick), so whatever that tick would have sent
// has been sent: tests check that nothing was sent at that point instead of waiting out a time.
std::uint64_t watcher_ticks_begun();

}  // namespace ostrel::clipsync
