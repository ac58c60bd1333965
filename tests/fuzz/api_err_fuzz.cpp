// Fuzz target: the error text of a failed server answer, on arbitrary bodies and Content-Type values.
// The text must be valid UTF-8 whatever the body's bytes and named character set.
// fuzz-sources: session/client.cpp
// fuzz-links: ostrel::base

#include "platform/text.h"
#include "session/client.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // The first line names the content type; the rest is the body.
  auto newline = input.find('\n');
  ostrel::http::Response response;
  response.status = size > 0 ? 400 + data[0] % 200 : 500;
  if (newline != std::string::npos) {
    response.headers.emplace_back("Content-Type", input.substr(0, newline));
    response.body = input.substr(newline + 1);
  } else {
    response.body = input;
  }
  std::string text = ostrel::session::api_err(response);
  if (!ostrel::text::is_utf8(text)) std::abort();
  return 0;
}
