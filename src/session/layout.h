#pragma once
// Where a file of the service lives on this disk, and which local folders count as roots.
//
// Every synced file is named by the id of the device whose namespace holds it and its "/"-separated
// path there. Own roots lie where their localPath says; mirrors of other devices lie below the mirror
// root in a folder named after the device's slug; shared-folder mirrors below it in the owner's name and
// the owner's device slug. Paths and names from the service are joined only when they cannot lead out of
// the folder they are joined to. These are pure lookups: callers pass the configuration and caches they
// read under the state's mutex (or copies taken under it).

#include "session/config.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::session {

// The home folder of the mirror texts: HOME, else USERPROFILE, else ".". Reads the environment each call.
std::filesystem::path home_dir();

// HOME (else USERPROFILE, else ".") joined with "ZemlorSync", as text. Reads the environment each call.
std::string default_mirror_root();

// The configured mirror root, or the default one.
std::filesystem::path mirror_root(const SyncConfig& cfg);

// A matching root and the local path of `rel` below it.
struct RootMatch {
  const RootCfg* root;
  std::filesystem::path local;
};

// The first enabled root (in list order) whose relPath covers `rel`, with the local path of `rel`; empty
// when none does or when the part of `rel` to be joined would leave the root.
std::optional<RootMatch> root_for_rel(const std::vector<RootCfg>& roots, std::string_view rel);

// A file of the service: the device whose namespace holds it and its path there.
struct Node {
  std::int64_t device_id = 0;
  std::string path;
};

// The local path of the node (own roots, then shared-folder mirrors, then device mirrors), or empty when
// the node has no place on this disk.
std::optional<std::filesystem::path> local_target(const SyncConfig& cfg,
                                                  const std::map<std::int64_t, std::string>& slugs, const Node& node);

// One mirror folder as a root in its source device's namespace.
struct MirrorSource {
  std::int64_t device_id = 0;
  RootCfg root;
  bool operator==(const MirrorSource&) const = default;
};

// The mirror folders that the scanner and watcher treat as extra roots: one per enabled mirror and
// mirrored "rw" root of the source device whose slug and roots are known, without repeats.
std::vector<MirrorSource> mirror_sources(const SyncConfig& cfg, const std::map<std::int64_t, std::string>& slugs,
                                         const std::map<std::int64_t, std::vector<RootCfg>>& roots_cache);

// The path as text for the page: bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace ostrel::session
