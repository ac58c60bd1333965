#pragma once
// Which parts of a RAR 5 archive are encrypted, read from its block headers. libarchive's RAR 5 reader
// does not look at the file headers' encryption records: it reads on into the encrypted data and fails
// with a text that says nothing of a password.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace ostrel::archive {

struct Rar5Encryption {
  bool headers = false;     // an archive encryption header: nothing after it is readable without the key
  std::vector<bool> files;  // per file header, in the order of the archive (libarchive's entry order)

  bool file(std::size_t index) const { return index < files.size() && files[index]; }
};

// Nothing when the file is not a RAR 5 archive or its headers cannot be walked (the caller then goes by
// what libarchive says).
std::optional<Rar5Encryption> rar5_encryption(const std::filesystem::path& archive);

}  // namespace ostrel::archive
