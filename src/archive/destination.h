#pragma once
// The folder an archive is unpacked into, and every write below it. Each write first resolves the
// entry's parent folder with its links and refuses to touch anything outside the canonical folder;
// a symbolic link is made only when its target resolves inside it.

#include "archive/byte_source.h"

#include <sys/types.h>
#include <time.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::archive {

using Parts = std::vector<std::string>;

struct WriteError {
  // Escapes: the write would leave the folder (the caller words the error); System: the file system
  // refused; Source: reading the entry's content failed.
  enum class Kind { Escapes, System, Source } kind;
  std::string text;  // empty for Escapes
};
using WriteStatus = std::expected<void, WriteError>;

class Destination {
 public:
  // Creates the folder with its missing parents and takes its canonical path. Error: the system's text.
  static std::expected<Destination, std::string> open(const std::filesystem::path& folder);

  const std::filesystem::path& root() const { return root_; }

  // Creates the folder (and its parents); an existing one is kept. Mode bits are applied when given.
  WriteStatus make_directory(const Parts& rel, std::optional<mode_t> mode);
  // Writes the stream as the file rel, replacing a file or link of that name; mode and time when given.
  WriteStatus write_file(const Parts& rel, ByteSource& content, std::optional<mode_t> mode,
                         std::optional<timespec> mtime);
  // Makes the symbolic link rel → target when the target resolves inside the folder.
  WriteStatus make_symlink(const Parts& rel, const std::string& target);
  // Makes rel a second name of the existing entry target (also below the folder).
  WriteStatus make_hardlink(const Parts& rel, const Parts& target);

 private:
  explicit Destination(std::filesystem::path root) : root_(std::move(root)) {}
  bool inside(const std::filesystem::path& canonical) const;
  // The canonical folder that holds rel's last part, creating missing folders when asked.
  enum class Create { Missing, Nothing };
  std::expected<std::filesystem::path, WriteError> parent_of(const Parts& rel, Create create);
  // Removes a file or link at path so that a new one can take its name; a real folder is an error.
  WriteStatus clear_name(const std::filesystem::path& path);

  std::filesystem::path root_;
  std::vector<std::uint8_t> buffer_;  // reused by every file written
};

}  // namespace ostrel::archive
