#pragma once
// The puller: applies the service's change feed to this disk.

#include "shell/app.h"
#include "sync/state.h"

#include <expected>
#include <stop_token>
#include <string>

namespace ostrel::sync {

// Runs on the engine's thread; returns early when stop is requested.
std::expected<void, std::string> pull(App& app, SyncState& state, std::stop_token stop);

}  // namespace ostrel::sync
