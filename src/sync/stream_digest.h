#pragma once
// The digests of a file's content as its bytes pass: the whole content's and each 4 MiB block's, the
// same as hash_file gives for a file holding those bytes. The puller hashes a version while it writes it
// and reads files through descriptors it holds, so neither needs the file's path again.

#include "session/hashing.h"

#include <expected>
#include <memory>
#include <span>
#include <string_view>

namespace ostrel::sync {

class StreamDigest {
 public:
  StreamDigest();
  ~StreamDigest();
  StreamDigest(StreamDigest&&) noexcept;
  StreamDigest& operator=(StreamDigest&&) noexcept;

  void add(std::string_view bytes);
  // The digests of everything added; the digest is spent afterwards.
  session::HashResult finish();

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

// The digests of the content of the open file `fd`, read from its current position to its end; the
// errno value when a read fails.
std::expected<session::HashResult, int> digest_fd(int fd);

}  // namespace ostrel::sync
