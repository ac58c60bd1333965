#pragma once
// Which folder the mirror root is. The root's path is the user's choice; the folder at that path is not
// for others to swap afterwards. Its device and inode are kept in the sync data folder (beside
// config.json, whose format stays as it is), recorded when the root is chosen or first seen, so that
// every pull, also after a restart, can tell that the folder it writes below is still that one.

#include "platform/held_folder.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

namespace ostrel::session {

struct FolderIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The file in the sync data folder that holds it.
inline constexpr const char* kMirrorRootIdFile = "mirror-root.json";

// The mirror root's folder opened without following a link at its own name (the way to it is the
// user's choice and followed as it stands), with Make::Missing made when missing; the errno value
// (ELOOP when a link stands at its name).
std::expected<held::Folder, int> open_mirror_root(const std::filesystem::path& root, held::Make make);

std::optional<FolderIdentity> identity_of(const held::Folder& folder);

// The identity recorded for the root at this path; nothing when none is, or it was recorded for
// another path (the root was chosen anew since).
std::optional<FolderIdentity> recorded_mirror_root(const std::filesystem::path& dir, const std::filesystem::path& root);
// Records the identity of the folder now at `root` (nothing when it cannot be opened).
void record_mirror_root(const std::filesystem::path& dir, const std::filesystem::path& root);
void record_mirror_root(const std::filesystem::path& dir, const std::filesystem::path& root, FolderIdentity identity);

}  // namespace ostrel::session
