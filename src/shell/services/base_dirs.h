#pragma once
// The user's standard folders as the desktop names them (XDG user directories), with the usual names
// below home when the desktop names none.

#include <filesystem>

namespace ostrel::shell::base_dirs {

std::filesystem::path home();
std::filesystem::path download();
std::filesystem::path document();
std::filesystem::path desktop();
std::filesystem::path temp();

}  // namespace ostrel::shell::base_dirs
