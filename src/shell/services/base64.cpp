/*
 * Wraps libsodium's Base64 routines, sizing each buffer beforehand and trimming it to the real
 * length afterwards.
 */
#include "shell/services/base64.h"

#include <sodium.h>

namespace ostrel::shell::base64 {

std::string encode(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::expected<std::string, std::string> decode(std::string_view text) {
  // An upper bound: "TWFu" gets 4 / 4 * 3 + 3 = 6 bytes for its 3 decoded ones, and len then holds
  // the real count.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so end must also
  // have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("malformed Base64"));
  out.resize(len);
  return out;
}

}  // namespace ostrel::shell::base64
