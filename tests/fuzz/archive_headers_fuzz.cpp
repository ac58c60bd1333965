// Fuzz target: the 7z header's name list and the RAR 5 block walk on arbitrary bytes. Both readers take a
// path, so the input is handed over as an in-memory file.
// fuzz-sources: archive/seven_zip_names.cpp archive/rar5_encryption.cpp
// fuzz-links: ostrel::platform lzma

#include "archive/rar5_encryption.h"
#include "archive/seven_zip_names.h"
#include "platform/fd.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  UniqueFd file(::memfd_create("archive", MFD_CLOEXEC));
  if (!file || !fd::write_all(file.get(), std::span(data, size))) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(file.get());
  archive::seven_zip_names(path);
  archive::rar5_encryption(path);
  return 0;
}
