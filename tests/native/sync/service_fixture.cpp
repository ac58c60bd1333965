/*
 * Function-local statics keep one service and one name counter for the whole test process.
 */
#include "service_fixture.h"

namespace ostrel::sync_testing {

Service& service() {
  static Service s;
  return s;
}

std::string unique_name(const std::string& base) {
  static int n = 0;
  return base + std::to_string(getpid()) + "x" + std::to_string(++n);
}

}  // namespace ostrel::sync_testing
