#pragma once
// TCP connect times to a host and port.

#include "base/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::net {

inline constexpr std::chrono::seconds kConnectLimit{5};

struct PingResult {
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  std::vector<double> times_ms;  // rounded to two decimals
  std::optional<double> avg_ms;
  std::optional<double> min_ms;
  std::optional<double> max_ms;
};

// Rounds to two decimals, halves away from zero.
double round2(double value);

// The statistics of the successful connect times (unrounded milliseconds, in attempt order).
PingResult summarise(std::string host, std::uint16_t port, std::uint32_t sent, const std::vector<double>& times);

// One attempt: resolves host:port and connects to the addresses in turn, all within the limit.
// The connect time in milliseconds, or empty when it failed, was refused or ran out of time.
std::optional<double> connect_once(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit);

// Cleans the host, clamps the count to 1..10 and makes the attempts one after the other. Blocks.
PingResult tcp_ping(std::string_view host, std::uint16_t port, std::uint32_t count);

json to_json(const PingResult& result);

}  // namespace ostrel::net
