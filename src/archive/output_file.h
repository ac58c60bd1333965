#pragma once
// The file an archive is written to: created as a temporary file beside the final name and renamed
// onto it only when the archive is complete, so that a failure never damages an existing file. The
// target's folder is held from the start (platform/held_folder.h): the temporary file is made, renamed
// and removed there, whatever happens meanwhile to the folders above it.

#include "archive/byte_source.h"
#include "platform/fd.h"
#include "platform/held_folder.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <filesystem>
#include <span>
#include <vector>

namespace ostrel::archive {

class OutputFile {
 public:
  // Creates the temporary file in the folder of target. Error: the system's text.
  static std::expected<OutputFile, std::string> create(const std::filesystem::path& target);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  // Removes the temporary file unless commit succeeded.
  ~OutputFile();

  int fd() const { return fd_.get(); }
  // The device and inode of the temporary file, so that packing can leave it out.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Buffered sequential writes; position() counts every byte written so far.
  Status write(std::span<const std::uint8_t> bytes);
  std::uint64_t position() const { return position_; }
  // Overwrites bytes already written (flushes first).
  Status patch(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  Status flush();

  // Flushes, closes and renames the file onto the target. A target that is there and is no regular file
  // of the user's own (a link is replaced itself) stays, and the commit fails.
  Status commit();

 private:
  OutputFile(held::Folder folder, UniqueFd fd, std::string temporary, std::filesystem::path target);

  std::optional<held::Folder> folder_;
  UniqueFd fd_;
  std::string temporary_;  // its name in the folder
  std::filesystem::path target_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool committed_ = false;
};

}  // namespace ostrel::archive
