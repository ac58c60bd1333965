// Fuzz target: the RESP reader on arbitrary bytes. The stream is read once whole and once cut into
// pieces whose sizes come from the input; both readings must give the same replies (and the same
// failure), and every reply must convert to JSON and text.
// fuzz-sources: redisdb/resp.cpp redisdb/convert.cpp
// fuzz-links: ostrel::base

#include "redisdb/convert.h"
#include "redisdb/resp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace ostrel::redisdb;

// The replies as JSON texts, then "!" and the error text when the stream broke.
std::vector<std::string> read_all(std::string_view bytes, const std::vector<std::size_t>& cuts) {
  Reader reader;
  std::vector<std::string> out;
  std::size_t at = 0, cut = 0;
  while (at < bytes.size()) {
    std::size_t n = cuts.empty() ? bytes.size() : cuts[cut++ % cuts.size()];
    n = std::min(n, bytes.size() - at);
    reader.feed(bytes.substr(at, n));
    at += n;
    for (;;) {
      auto v = reader.next();
      if (!v) {
        out.push_back("!" + v.error());
        return out;
      }
      if (!*v) break;
      out.push_back(rv_to_json(**v).dump());
      (void)rv_str(**v);
      (void)flat_strings(**v);
      (void)find_error(**v);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first bytes choose the piece sizes (1 to 16), the rest is the stream.
  std::size_t ncuts = std::min<std::size_t>(data[0] % 8, size - 1);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < ncuts; ++i) cuts.push_back(1 + data[1 + i] % 16);
  std::string_view stream(reinterpret_cast<const char*>(data) + 1 + ncuts, size - 1 - ncuts);
  auto whole = read_all(stream, {});
  auto pieces = read_all(stream, cuts.empty() ? std::vector<std::size_t>{1} : cuts);
  if (whole != pieces) std::abort();
  return 0;
}
