#pragma once
// The dictionary an LZMA stream is decoded with, bounded by what the stream can need.

#include <lzma.h>

#include <algorithm>
#include <cstdint>

namespace ostrel::archive {

// Bounds the dictionary of decoded LZMA or LZMA2 options by `unpacked`, the size the stream unpacks to
// (never below liblzma's least): no match reaches further back than that, while a hostile header may claim
// up to 4 GiB, which the decoder would allocate whole.
inline void bound_lzma_dictionary(lzma_options_lzma& options, std::uint64_t unpacked) {
  options.dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
      unpacked, LZMA_DICT_SIZE_MIN, std::max<std::uint32_t>(options.dict_size, LZMA_DICT_SIZE_MIN)));
}

}  // namespace ostrel::archive
