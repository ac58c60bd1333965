#pragma once
// What the scanner hands the committer. It lies below both, so that the scanner calls the committer and
// the committer knows nothing of the scanner.

#include "sync/blocks.h"
#include "sync/local_source.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sync {

// A change found by the scanner, with what the committer needs to upload and record it.
struct PendingChange {
  std::int64_t ns = 0;  // the namespace: the device whose tree holds the file
  Change change;
  std::filesystem::path local;      // empty for a deletion
  LocalSource source;               // where its blocks are read from; empty for a deletion
  std::vector<std::string> blocks;  // block digests in order; empty for a deletion
  bool moved_unchanged = false;     // an exact move: the service already holds the content
  // Size and modification time (ms) read just before hashing, so that the index row written after the
  // commit describes the committed content even when the file changed since.
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::int64_t> ctime;  // the inode's change time (ns), read with them
};

}  // namespace ostrel::sync
