#pragma once
// The commands with which the page changes what this device keeps on disk: its own roots, the mirrors
// of other devices and of shared folders, and the mirror root. Each loads the configuration, changes it
// under the state's mutex, saves it, and nudges the engine (`pull_now` for a pull, `wake` to wake it);
// the new roots' scan is left to the caller. A change is saved locally before the service is told; a
// failed server call does not undo it.

#include "base/app.h"
#include "session/config.h"
#include "session/state.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::session {

// Replaces the device mirrors unless the list holds an equal entry for every stored one (same count);
// on a change resets the feed position, empties the slug and roots caches, saves and nudges the engine.
// Returns whether it changed anything. Takes the mutex itself.
bool apply_mirrors_local(SyncState& state, std::vector<MirrorCfg> mirrors);

// Stores and saves the device mirrors (and the mirror root text when given, unchanged), then tells the
// service; the engine is nudged only after a 2xx answer.
std::expected<void, std::string> set_mirrors(const App& app, SyncState& state, std::vector<MirrorCfg> mirrors,
                                             std::optional<std::string> mirror_root);

// Stores and saves the shared-folder mirrors, resets the feed position and nudges the engine.
void set_share_mirrors(const App& app, SyncState& state, std::vector<ShareMirrorCfg> mirrors);

// Stores and saves this device's roots and publishes them. The engine is not nudged here: after a
// successful publication the caller has every root scanned (the folder sync's rescan).
std::expected<void, std::string> set_roots(const App& app, SyncState& state, std::vector<RootCfg> roots);

// Moves the mirror root (optionally moving the mirror folders of known devices and share owners with it)
// and answers the new root; null stands for the default root, "~" for the home folder.
std::expected<std::string, std::string> set_mirror_root(const App& app, SyncState& state,
                                                        std::optional<std::string> root, bool move_existing);

// The folder that holds the device's mirror (the mirror root itself for this device), after checking
// that it exists; the caller opens it.
std::expected<std::filesystem::path, std::string> device_folder(const App& app, SyncState& state,
                                                                std::int64_t device_id);

// The local copy of a service file as text, or empty when it has no place here or nothing exists there.
std::optional<std::string> local_path(SyncState& state, std::int64_t device_id, const std::string& path);

}  // namespace ostrel::session
