/*
 * Turns the compile-time folder macros into strings, each built once on first use.
 */
#include "test_paths.h"

namespace test_paths {

const std::string& source_dir() {
  static const std::string dir = OSTREL_SOURCE_DIR;
  return dir;
}

const std::string& binary_dir() {
  static const std::string dir = OSTREL_BINARY_DIR;
  return dir;
}

}  // namespace test_paths
