#pragma once
// Error texts shared by the archive code: the system's text for an errno value and the three forms of
// the ZIP code's own errors.

#include <string>
#include <string_view>

namespace ostrel::archive {

// The system's description of the error number, for example "No such file or directory".
std::string system_text(int errnum);

// "invalid Zip archive: " + detail
std::string zip_invalid(std::string_view detail);
// "unsupported Zip archive: " + detail
std::string zip_unsupported(std::string_view detail);
// "i/o error: " + detail
std::string zip_io(std::string_view detail);

}  // namespace ostrel::archive
