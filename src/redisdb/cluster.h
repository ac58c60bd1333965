#pragma once
// The cluster layer: routes each command to the master that serves its key's slot, keeps the slot map
// read from CLUSTER SLOTS, holds one connection per master (all with the same credentials), and
// follows MOVED, ASK and TRYAGAIN up to a cap.

#include "redisdb/link.h"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::redisdb {

constexpr int kSlots = 16384;

// CRC16-XMODEM of the key's hash tag (the text between the first "{" and the next "}", when not
// empty) or of the whole key, modulo 16384.
std::uint16_t crc16(std::string_view bytes);
int key_slot(std::string_view key);

// The key that decides where the command goes, or none for commands that may run on any node.
std::optional<std::string_view> routing_key(const Command& cmd);

// A node address parsed from "redis://host:port".
struct NodeAddr {
  std::string host;
  std::uint16_t port = 0;
};
std::expected<NodeAddr, std::string> parse_node_url(std::string_view url);

class Cluster {
 public:
  // Most redirections one command follows before it fails.
  static constexpr int kMaxRedirects = 16;

  // Checks every URL ("redis://host:port"); fails with the text of the first that does not parse.
  static std::expected<std::shared_ptr<Cluster>, std::string> build(const std::vector<std::string>& urls,
                                                                    Handshake credentials);
  // Connects to the listed nodes in turn until one gives the slot map.
  std::expected<void, std::string> open();

  // Routes the command by its key (keyless commands go to the default node) and returns its reply;
  // an error reply that is not a redirection comes back as a value of kind Error.
  Link::Reply call(const Command& cmd);
  // Sends the command to the named node ("host:port"), following redirections from there.
  Link::Reply call_at(const std::string& node, const Command& cmd);
  // The node that answers keyless commands: the master serving slot 0 at this moment.
  std::string default_node();
  // Every master of the slot map at this moment ("host:port"), in the map's order.
  std::vector<std::string> masters();
  // Ends every node connection now, from any thread, and opens none afterwards (see Link::close).
  void close();

 private:
  Cluster(std::vector<NodeAddr> seeds, Handshake credentials);
  Link::Reply route(std::optional<std::string> node, const Command& cmd);
  std::expected<std::shared_ptr<Link>, std::string> link_to(const std::string& address);
  std::expected<void, std::string> load_slots(Link& link);
  std::string node_for_slot(int slot);

  std::vector<NodeAddr> seeds_;
  Handshake credentials_;
  std::mutex mutex_;                              // the slot map and the connections
  std::array<std::int16_t, kSlots> slot_node_{};  // index into nodes_, -1 when unserved
  std::vector<std::string> nodes_;                // "host:port" of each master
  std::map<std::string, std::shared_ptr<Link>> links_;
  bool closed_ = false;  // guarded by mutex_
};

}  // namespace ostrel::redisdb
