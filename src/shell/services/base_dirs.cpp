/*
 * Asks GLib for the user's folders and copies each answer into a path.
 */
#include "shell/services/base_dirs.h"

#include <glib.h>

namespace ostrel::shell::base_dirs {
namespace {

std::filesystem::path special(GUserDirectory which, const char* fallback) {
  // GLib gives null for a folder that is not configured; with the home /home/a, the download
  // folder is then /home/a/Downloads. The string stays GLib's and must not be freed.
  if (const char* dir = g_get_user_special_dir(which); dir && *dir) return dir;
  return home() / fallback;
}

}  // namespace

std::filesystem::path home() { return g_get_home_dir(); }
std::filesystem::path download() { return special(G_USER_DIRECTORY_DOWNLOAD, "Downloads"); }
std::filesystem::path document() { return special(G_USER_DIRECTORY_DOCUMENTS, "Documents"); }
std::filesystem::path desktop() { return special(G_USER_DIRECTORY_DESKTOP, "Desktop"); }
std::filesystem::path temp() { return g_get_tmp_dir(); }

}  // namespace ostrel::shell::base_dirs
