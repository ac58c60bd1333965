#include "net/host.h"

#include "platform/text.h"

namespace ostrel::net {

std::string clean_host(std::string_view text, Port port) {
  std::string_view s = text::trim(text);
  while (s.starts_with("http://")) s.remove_prefix(7);
  while (s.starts_with("https://")) s.remove_prefix(8);
  s = s.substr(0, s.find('/'));
  if (port == Port::Cut) s = s.substr(0, s.find(':'));
  return std::string(s);
}

}  // namespace ostrel::net
