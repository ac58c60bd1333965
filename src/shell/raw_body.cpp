#include "shell/raw_body.h"

#include <fmt/format.h>

#include <algorithm>

namespace ostrel::shell {

std::expected<Bytes, std::string> read_raw_body(GInputStream* stream, goffset announced) {
  Bytes bytes;
  if (!stream) {
    if (announced > 0)
      return std::unexpected(fmt::format("the call's body is missing ({} bytes announced)", announced));
    return bytes;
  }
  // Read straight into the payload, growing it in large steps; the length is known up front when the
  // page sent a Content-Length.
  const std::size_t step = std::max<std::size_t>(1 << 20, announced > 0 ? static_cast<std::size_t>(announced) : 0);
  std::size_t used = 0;
  for (;;) {
    if (bytes.size() - used < (1 << 16)) bytes.resize(used + step);
    gsize got = 0;
    g_autoptr(GError) error = nullptr;
    bool ok = g_input_stream_read_all(stream, bytes.data() + used, bytes.size() - used, &got, nullptr, &error);
    used += got;
    if (!ok)
      return std::unexpected(fmt::format("the call's body could not be read after {} bytes: {}", used,
                                         error ? error->message : "unknown error"));
    if (used < bytes.size()) break;  // a short read without an error is the end of the body
  }
  bytes.resize(used);
  if (announced > 0 && used != static_cast<std::size_t>(announced))
    return std::unexpected(fmt::format("the call's body has {} bytes, {} were announced", used, announced));
  return bytes;
}

}  // namespace ostrel::shell
