#pragma once
// Where the tests find the source tree (the stand-in, scripts, documents) and the build tree (the command
// runner). Only test_paths.cpp is compiled with these folders, so every other test source compiles the
// same in any clone and a fresh clone on the same machine reuses the compiler cache.

#include <string>

namespace test_paths {

const std::string& source_dir();
const std::string& binary_dir();

}  // namespace test_paths
