#pragma once
// Loading the configuration once per process and saving it.

#include "base/app.h"
#include "session/config.h"
#include "session/state.h"

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::session {

// The sync data folder: the application's data folder joined with "sync" (the relative "sync" when the
// application names none).
std::filesystem::path data_folder(const App& app);

// Loads "config.json" into the state the first time it is called (a missing or unusable file gives the
// fresh configuration; a mirror root written as "~/..." is expanded and saved); later calls return at
// once. Takes the state's mutex itself, for the whole load: the caller must not hold it. Reports nothing.
void init_dir(const App& app, SyncState& state);

// Writes the configuration as the folder's "config.json" (the folder created when missing): a temporary
// file that only its owner can read from its creation on, flushed, then renamed over the old one. A
// failure leaves the previous file in place and is not reported; an empty folder (init_dir has not run)
// writes nothing. Safe with or without the state's mutex.
void save_cfg(const std::filesystem::path& folder, const SyncConfig& cfg);

// The same for a configuration put aside under another name in the folder (another account's).
void save_cfg_as(const std::filesystem::path& folder, const std::string& name, const SyncConfig& cfg);

// The configuration in the folder's file of that name, or nothing when it is missing or unusable.
std::optional<SyncConfig> load_cfg_file(const std::filesystem::path& file);

}  // namespace ostrel::session
