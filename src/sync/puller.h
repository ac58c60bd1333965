#pragma once
// The puller: applies the service's change feed to this device's folders, mirrors and shared-folder
// mirrors, page by page from the stored position, and stores the new position after each page.

#include "base/app.h"
#include "sync/state.h"

#include <expected>
#include <stop_token>
#include <string>

namespace ostrel::sync {

// Runs on the engine's thread (two pulls never overlap) and returns early, with an error, when stop is
// requested. Success means every page up to the last one was applied and its position stored; an error
// text containing "error sending request" means a request could not be sent at all. Takes the state's
// mutex only for short sections, never across a request.
std::expected<void, std::string> pull(App& app, SyncState& state, std::stop_token stop);

}  // namespace ostrel::sync
