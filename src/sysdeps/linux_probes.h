#pragma once
// Probes of the Linux host for the media plug-ins of the web view: which plug-in files are missing, the
// distribution, its package manager's install command and whether pkexec is on PATH.
//
// Everything the probes read of the machine comes through a Host, so tests can describe their own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sysdeps::linux_probes {

struct Host {
  std::filesystem::path os_release_file = "/etc/os-release";
  std::vector<std::filesystem::path> fixed_plugin_dirs = {
      "/usr/lib/gstreamer-1.0", "/usr/lib64/gstreamer-1.0", "/usr/lib/x86_64-linux-gnu/gstreamer-1.0",
      "/usr/lib/aarch64-linux-gnu/gstreamer-1.0", "/usr/local/lib/gstreamer-1.0"};
  // The value of an environment variable, empty when it is unset.
  std::function<std::optional<std::string>(std::string_view name)> env;
};

// The machine this process runs on, with its real environment.
Host real_host();

// The plug-in files looked for, in the order they are reported.
inline constexpr std::string_view kPlugins[] = {"libgstisomp4.so", "libgstmatroska.so", "libgstautodetect.so",
                                                "libgstlibav.so"};

struct OsRelease {
  std::string id;       // lower case; empty when the file or the key is absent
  std::string id_like;  // lower case; empty likewise
};

// The directories searched for plug-ins: the GStreamer path variables' entries, then the fixed folders.
std::vector<std::filesystem::path> plugin_dirs(const Host& host);

// The plug-in names found in none of the plug-in directories, in the order of kPlugins.
std::vector<std::string> missing(const Host& host);

// ID and ID_LIKE of the os-release file; both empty when it cannot be read.
OsRelease os_release(const Host& host);

// The install command of the distribution family, or empty when the family is not known.
std::optional<std::string> install_cmd_for(const OsRelease& release);
std::optional<std::string> install_cmd(const Host& host);

// The first PATH entry joined with "pkexec" that exists, or empty (also when PATH is unset).
std::optional<std::filesystem::path> find_pkexec(const Host& host);
bool has_pkexec(const Host& host);

}  // namespace ostrel::sysdeps::linux_probes
