#pragma once
// Clean-up of a host typed by the user: white space, schemes and paths are dropped.

#include <string>
#include <string_view>

namespace ostrel::net {

enum class Port { Keep, Cut };

// Trims white space, removes every leading "http://" and then every leading "https://" (case-sensitive),
// keeps the part before the first "/" and, with Port::Cut, the part before the first ":".
std::string clean_host(std::string_view text, Port port);

}  // namespace ostrel::net
