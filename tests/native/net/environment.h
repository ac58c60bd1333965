#pragma once
// The loopback services of the network tests, started once for the test program: an HTTPS protocol peer
// (trusted through a throwaway authority) that serves as IP-information service and DNS-over-HTTPS
// resolver, and a plain-HTTP protocol peer.

#include "base/command.h"
#include "net/protocol_peer.h"

namespace ostrel::net_testing {

ostrel::testing::ProtocolPeer& secure_service();
ostrel::testing::ProtocolPeer& plain_service();

// Runs the named command of the real table with the arguments and returns its answer.
Result dispatch(const std::string& name, json args);

}  // namespace ostrel::net_testing
