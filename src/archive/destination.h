#pragma once
// The folder an archive is unpacked into, and every write below it. The folder is held open, and each
// folder below it is reached once, through descriptors held open (platform/held_folder.h), and kept for
// the entries after it: every file, folder and link is made relative to its held folder, so a folder
// swapped for a link by someone else while the archive unpacks never carries a write outside. A link
// already standing on the way counts by where it leads, and is passed only when that is inside.
//
// Links are not made as the archive names them: an archive can plant a link whose text looks harmless
// until a later link changes what it passes through ("a -> b/b/../../x", then "b -> ."). They are
// queued and made after every file and folder, each resolved against the disk as it then is; one that
// passes through another link or resolves outside is skipped, and a last sweep removes any made link
// that the links after it turned outward.

#include "archive/byte_source.h"
#include "platform/held_folder.h"

#include <sys/types.h>
#include <time.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::archive {

using Parts = std::vector<std::string>;

struct WriteError {
  // Escapes: the write would go through a place outside the folder (the caller words the error);
  // System: the file system refused; Source: reading the entry's content failed.
  enum class Kind { Escapes, System, Source } kind;
  std::string text;  // for Escapes empty, or the link's name when make_links refuses it
};
using WriteStatus = std::expected<void, WriteError>;

class Destination {
 public:
  // Creates the folder with its missing parents and takes its canonical path. Error: the system's text.
  static std::expected<Destination, std::string> open(const std::filesystem::path& folder);

  const std::filesystem::path& root() const { return root_; }

  // Creates the folder (and its parents); an existing one is kept. Stored mode bits are applied
  // through the process's umask.
  WriteStatus make_directory(const Parts& rel, std::optional<mode_t> mode);
  // Writes the stream as the file rel, replacing a file or link of that name; mode (through the umask)
  // and time when given. A file that fails half-way (a full disk) is removed again.
  WriteStatus write_file(const Parts& rel, ByteSource& content, std::optional<mode_t> mode,
                         std::optional<timespec> mtime);

  // Queues the symbolic link rel -> target, or rel as a second name of the entry target, for
  // make_links. A file or folder written later under the same name replaces the queued link.
  void queue_symlink(const Parts& rel, std::string target);
  void queue_hardlink(const Parts& rel, const Parts& target);
  // Makes the queued links in the order they were queued and answers how many were made. A link whose
  // name a folder holds, whose target passes through another link, or which resolves outside the folder
  // is skipped. Escapes when a link's own place lies through a link that leads outside.
  std::expected<std::size_t, WriteError> make_links();

 private:
  struct Link {
    Parts rel;
    std::string symlink_target;  // a symbolic link when hard_target is empty
    std::optional<Parts> hard_target;
    bool replaced = false;  // a later entry took the name
  };

  // A folder below the root, held, with its canonical path (for judging links by where they lead).
  struct Held {
    held::Folder folder;
    std::filesystem::path path;
  };

  Destination(Held root, mode_t umask);
  bool inside(const std::filesystem::path& canonical) const;
  using HeldPtr = std::shared_ptr<const Held>;
  // The held folder that holds rel's last part, creating missing folders when asked. Each folder is
  // reached once and kept for the entries after it, up to kKeptFolders of them (each holds a
  // descriptor); past that the kept ones are let go and reached again when needed.
  enum class Create { Missing, Nothing };
  static constexpr std::size_t kKeptFolders = 64;
  std::expected<HeldPtr, WriteError> parent_of(const Parts& rel, Create create);
  // The folder `name` below `at`: a link there is followed only when it resolves inside, and the folder
  // it leads to is then walked to from the root through held folders.
  std::expected<Held, WriteError> folder_below(const Held& at, const std::string& name, Create create);
  // Removes a file or link so that a new one can take its name; a real folder is an error.
  WriteStatus clear_name(const Held& in, const std::string& name);
  void forget_queued(const Parts& rel);
  // Whether a link in the real folder `folder` with this target would lead to a place inside, judged
  // on the disk as it is, and stay so whatever links are made later.
  bool link_target_safe(const std::filesystem::path& folder, const std::string& target) const;
  // Where the path leads with every link followed, missing parts taken as written; empty on a loop.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& path) const;
  // Makes one link; where each link made is (its folder's canonical path, and its name) goes to `made`,
  // for the last sweep.
  std::expected<bool, WriteError> make_link(const Link& link,
                                            std::vector<std::pair<std::filesystem::path, std::string>>& made);

  std::filesystem::path root_;
  HeldPtr root_folder_;
  std::map<std::string, HeldPtr> folders_;  // below the root, by the joined relative name
  mode_t umask_;
  std::vector<std::uint8_t> buffer_;  // reused by every file written
  std::vector<Link> links_;
  std::map<std::string, std::size_t> queued_;  // the joined name of a queued link -> its index
};

// The process's file-creation mask, read without changing it.
mode_t current_umask();

}  // namespace ostrel::archive
