/*
 * Answers what a Linux host lacks for media playback and how to install it, reading the machine
 * only through the Host it is given. One path gathers plug-in folders from environment lists and
 * fixed paths and reports the files found in none of them. The other reads os-release, reduces it
 * to an id and its relatives, and matches these against a table of families to get a command line.
 * A failed read becomes an empty or absent result, so callers see no error text. Nothing is cached
 * between calls except the constant table.
 */
#include "sysdeps/linux_probes.h"

#include "platform/text.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace ostrel::sysdeps::linux_probes {
namespace {

// Splits a list variable the way PATH is split: at ":", empty entries kept.
std::vector<std::filesystem::path> split_path_list(std::string_view value) {
  std::vector<std::filesystem::path> out;
  for (;;) {
    auto colon = value.find(':');
    out.emplace_back(std::string(value.substr(0, colon)));
    // The test comes after the push, so the text behind the last colon is kept even when empty:
    // "a::b" gives "a", "" and "b", and an empty value gives one empty entry.
    if (colon == std::string_view::npos) break;
    value.remove_prefix(colon + 1);
  }
  return out;
}

// Whether anything is there; a broken symbolic link or an unreadable folder counts as absent.
bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// The length of the UTF-8 white-space character at the front of s, or 0 when it starts with none.
std::size_t space_length(std::string_view s) {
  // No Unicode white-space character takes more than three bytes in UTF-8, so longer prefixes need
  // no test.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // A prefix of n bytes is one white-space character exactly when trimming removes all of it.
    if (text::trim(s.substr(0, n)).empty()) return n;
  }
  return 0;
}

// The words of a text separated by Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  // The views point into the caller's text, which must outlive the result.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::size_t n = space_length(s.substr(i))) {
      // In a run of spaces i equals start from the second one on, so no empty word is stored.
      if (i > start) out.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) out.push_back(s.substr(start, i - start));
  return out;
}

// The first line that begins with the key wins. The "=" in the prefix keeps "ID" from matching an
// ID_LIKE line, and ID_LIKE="rhel fedora" yields rhel fedora without its quotes.
std::string value_of(std::string_view content, std::string_view key) {
  std::string prefix = std::string(key) + "=";
  while (!content.empty()) {
    auto newline = content.find('\n');
    auto line = content.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with(prefix)) {
      auto value = line.substr(prefix.size());
      while (!value.empty() && value.front() == '"') value.remove_prefix(1);
      while (!value.empty() && value.back() == '"') value.remove_suffix(1);
      return text::to_lower_ascii(value);
    }
    if (newline == std::string_view::npos) break;
    content.remove_prefix(newline + 1);
  }
  return {};
}

struct Family {
  std::vector<std::string_view> words;
  std::string_view command;
};

// Order matters, since the first matching family supplies the command. The apt entry joins two
// commands with "&&", so it needs a shell to run.
const std::vector<Family>& families() {
  static const std::vector<Family> table = {
      {{"arch"}, "pacman -S --needed --noconfirm gst-plugins-good gst-plugins-bad gst-libav"},
      {{"debian", "ubuntu"},
       "apt-get update && apt-get install -y gstreamer1.0-plugins-good gstreamer1.0-plugins-bad "
       "gstreamer1.0-libav gstreamer1.0-pulseaudio"},
      {{"fedora", "rhel", "centos"},
       "dnf install -y gstreamer1-plugins-good gstreamer1-plugins-bad-free gstreamer1-libav"},
      {{"suse", "opensuse"},
       "zypper --non-interactive install gstreamer-plugins-good gstreamer-plugins-bad gstreamer-plugins-libav"},
      {{"alpine"}, "apk add gst-plugins-good gst-plugins-bad gst-libav"},
  };
  return table;
}

}  // namespace

Host real_host() {
  Host host;
  host.env = [](std::string_view name) -> std::optional<std::string> {
    // The name is copied because a string_view need not end in a null byte, which getenv requires.
    // A variable set to nothing gives an empty string, not nullopt.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
  return host;
}

std::vector<std::filesystem::path> plugin_dirs(const Host& host) {
  std::vector<std::filesystem::path> dirs;
  for (auto name : {"GST_PLUGIN_PATH_1_0", "GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"}) {
    // Calling an empty std::function throws, so a Host without env counts as having every variable
    // unset.
    if (auto value = host.env ? host.env(name) : std::nullopt) {
      auto entries = split_path_list(*value);
      dirs.insert(dirs.end(), entries.begin(), entries.end());
    }
  }
  dirs.insert(dirs.end(), host.fixed_plugin_dirs.begin(), host.fixed_plugin_dirs.end());
  return dirs;
}

std::vector<std::string> missing(const Host& host) {
  auto dirs = plugin_dirs(host);
  std::vector<std::string> out;
  for (auto plugin : kPlugins) {
    bool found = false;
    for (const auto& dir : dirs) {
      if (entry_exists(dir / plugin)) {
        found = true;
        break;
      }
    }
    if (!found) out.emplace_back(plugin);
  }
  return out;
}

OsRelease os_release(const Host& host) {
  std::ifstream in(host.os_release_file, std::ios::binary);
  if (!in) return {};
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !text::is_utf8(content)) return {};
  return {value_of(content, "ID"), value_of(content, "ID_LIKE")};
}

// Table order decides, not the order within ID_LIKE: an unlisted id with "fedora arch" gets the
// pacman command, as arch stands first. Empty fields match no word and end in nullopt.
std::optional<std::string> install_cmd_for(const OsRelease& release) {
  auto like = words(release.id_like);
  for (const auto& family : families()) {
    for (auto word : family.words) {
      bool match = release.id == word || std::find(like.begin(), like.end(), word) != like.end();
      // An id such as "opensuse-leap" equals neither word of its family, so the prefix is tested
      // as well.
      if (word == "suse" && release.id.starts_with("opensuse")) match = true;
      if (match) return std::string(family.command);
    }
  }
  return std::nullopt;
}

std::optional<std::string> install_cmd(const Host& host) { return install_cmd_for(os_release(host)); }

std::optional<std::filesystem::path> find_pkexec(const Host& host) {
  auto path = host.env ? host.env("PATH") : std::nullopt;
  if (!path) return std::nullopt;
  for (const auto& dir : split_path_list(*path)) {
    auto candidate = dir / "pkexec";
    if (entry_exists(candidate)) return candidate;
  }
  return std::nullopt;
}

bool has_pkexec(const Host& host) { return find_pkexec(host).has_value(); }

}  // namespace ostrel::sysdeps::linux_probes
