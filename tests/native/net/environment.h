#pragma once
// The loopback services of the network tests, started once for the test program: an HTTPS stand-in
// (trusted through a throwaway authority) that serves as IP-information service and DNS-over-HTTPS
// resolver, and a plain-HTTP stand-in.

#include "lib/command.h"
#include "net/stand_in.h"

namespace ostrel::net_testing {

ostrel::testing::StandIn& secure_service();
ostrel::testing::StandIn& plain_service();

// Runs the named command of the real table with the arguments and returns its answer.
Result dispatch(const std::string& name, json args);

}  // namespace ostrel::net_testing
