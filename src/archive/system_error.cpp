/*
 * Turns an errno value into the system category's message and puts a fixed prefix before each ZIP
 * error detail, keeping no state between calls.
 */
#include "archive/system_error.h"

#include <system_error>

namespace ostrel::archive {

std::string system_text(int errnum) { return std::system_category().message(errnum); }

std::string zip_invalid(std::string_view detail) { return "invalid Zip archive: " + std::string(detail); }
std::string zip_unsupported(std::string_view detail) { return "unsupported Zip archive: " + std::string(detail); }
std::string zip_io(std::string_view detail) { return "i/o error: " + std::string(detail); }

}  // namespace ostrel::archive
