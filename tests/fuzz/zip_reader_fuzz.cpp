// Fuzz target: the ZIP reader on arbitrary bytes, with every entry opened and read to its end.
// fuzz-sources: archive/zip_reader.cpp archive/zip_decoders.cpp archive/deflate64.cpp
// fuzz-sources: archive/system_error.cpp archive/random_access.cpp
// fuzz-links: ostrel::platform z lzma zstd bz2

#include "archive/zip_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::archive;
  auto reader = ZipReader::open(memory_access({data, size}));
  if (!reader) return 0;
  std::array<std::uint8_t, 4096> block{};
  // Entries are bounded by the input, but a directory may claim many; a few hundred are enough here.
  for (std::size_t i = 0; i < reader->entries().size() && i < 256; ++i) {
    auto stream = reader->open_entry(i);
    if (!stream) continue;
    // A bounded read keeps a small input that inflates hugely from stalling the run.
    for (std::size_t total = 0; total < (64u << 20);) {
      auto n = (*stream)->read(block);
      if (!n || *n == 0) break;
      total += *n;
    }
  }
  return 0;
}
