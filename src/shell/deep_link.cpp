/*
 * Picks the scheme's links out of argument lists, passes them to the page, and registers the
 * program as the scheme's handler. DeepLinks keeps the links of its own launch for the page to
 * fetch through get_current, while announce sends those of a later launch as an event and stores
 * nothing. Registration is separate: current_desktop finds the program and the user's folders,
 * then register_scheme writes the desktop entry and edits mimeapps.list.
 */
#include "shell/deep_link.h"

#include "platform/folders.h"
#include "platform/text.h"
#include "platform/product.h"
#include "shell/services/atomic_file.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ostrel::shell::deep_link {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMimeType = "x-scheme-handler/zemlor";
constexpr std::string_view kDefaultSection = "[Default Applications]";

// An empty file gives an empty string; nullopt means that it could not be opened.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the file with the content through a temporary file in the same folder, so that a reader never
// sees half of it. Does nothing when the file already holds exactly this content.
std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& content) {
  if (auto old = read_file(path); old && *old == content) return {};
  // The desktop reads these folders; nobody else may write in them, or replace the handler it runs.
  if (auto failed = files::make_folders(path.parent_path(), files::FolderMode::Shared))
    return std::unexpected(path.parent_path().string() + ": " + failed.message());
  return write_file_atomically(path, content, static_cast<fs::perms>(0644));
}

// Trimming "\r" lets headers and keys match in a file with CRLF line ends. The views serve for
// comparison, so kept lines retain their spaces.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_link(std::string_view arg) {
  // The scheme has 6 characters, so "zemlor:" with 7 is refused and "zemlor:x" with 8 passes. The
  // size test also keeps the index in range.
  if (arg.size() <= kScheme.size() + 1 || arg[kScheme.size()] != ':') return false;  // something after "zemlor:"
  if (text::to_lower_ascii(arg.substr(0, kScheme.size())) != kScheme) return false;
  return text::is_utf8(arg);
}

std::vector<std::string> links_in(std::span<const std::string> args) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (is_link(args[i])) links.push_back(args[i]);
  return links;
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  if (current_.empty()) return std::nullopt;
  return current_;
}

// args must be the full argument list, program path included, because links_in skips element 0.
void DeepLinks::announce(App& app, std::span<const std::string> args) const {
  auto links = links_in(args);
  if (!links.empty()) app.emit(kNewUrlEvent, json(links));
}

// The path /opt/a b$ first becomes "/opt/a b\$" in quotes, then "/opt/a b\\$" %u. A backslash in
// the path ends up as four.
std::string exec_line(const fs::path& executable) {
  const std::string& path = executable.native();
  if (path.empty()) return {};
  bool needs_quotes = false;
  // As a signed char, the bytes of a non-ASCII UTF-8 name would be negative and be refused as
  // control characters.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return {};
    // strchr also matches the terminating NUL, but a NUL byte has already returned above.
    if (std::strchr(" \"'\\><~|&;$*?#()`", c)) needs_quotes = true;
  }
  // Two layers of escaping: inside the quoted argument ", `, $ and \ take a backslash; then the value as a
  // whole doubles every backslash. A literal % is written %% because % starts a field code.
  std::string arg;
  for (char c : path) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    arg += c;
  }
  if (needs_quotes) arg = "\"" + arg + "\"";
  std::string out;
  for (char c : arg) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out + " %u";
}

std::string desktop_entry(const std::string& exec) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         std::string(product::kName) +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         std::string(kMimeType) + ";\n";
}

// Running this on its own result changes nothing, which lets write_atomically skip the write on
// later starts.
std::string with_default_handler(std::string_view mimeapps) {
  std::vector<std::string> lines;
  // A final newline starts no extra empty line, so "a" and "a\n" both come out as "a\n".
  for (std::size_t start = 0; start < mimeapps.size();) {
    std::size_t end = mimeapps.find('\n', start);
    if (end == std::string_view::npos) end = mimeapps.size();
    lines.emplace_back(mimeapps.substr(start, end - start));
    start = end + 1;
  }
  const std::string assignment = std::string(kMimeType) + "=" + std::string(kEntryName);
  auto is_header = [&](std::size_t i) {
    auto line = trim_ascii(lines[i]);
    return !line.empty() && line.front() == '[';
  };
  std::size_t section = 0;
  while (section < lines.size() && trim_ascii(lines[section]) != kDefaultSection) ++section;
  if (section == lines.size()) {
    while (!lines.empty() && trim_ascii(lines.back()).empty()) lines.pop_back();
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back(kDefaultSection);
    lines.push_back(assignment);
  } else {
    // The search stops at the next header, so the same key in another section, where it means
    // something else, stays untouched.
    std::size_t end = section + 1;
    while (end < lines.size() && !is_header(end)) ++end;
    bool replaced = false;
    for (std::size_t i = section + 1; i < end && !replaced; ++i) {
      auto line = trim_ascii(lines[i]);
      auto eq = line.find('=');
      if (eq != std::string_view::npos && trim_ascii(line.substr(0, eq)) == kMimeType) {
        lines[i] = assignment;
        replaced = true;
      }
    }
    if (!replaced) {
      // At the end of the section, before the blank lines that separate it from the next one.
      std::size_t at = end;
      while (at > section + 1 && trim_ascii(lines[at - 1]).empty()) --at;
      // With the header at 0, one entry at 1, a blank at 2 and the next header at 3, at moves from
      // 3 to 2. It stops right after the header when the section holds just blanks.
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), assignment);
    }
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The entry is written before the list, so a failed entry never leaves mimeapps.list naming it. If
// the list fails, the entry stays on disk and the error is returned.
std::expected<void, std::string> register_scheme(const Desktop& desktop) {
  std::string exec = exec_line(desktop.executable);
  if (exec.empty())
    return std::unexpected("program path cannot be used in a desktop entry: " + desktop.executable.string());
  // An empty folder would make the paths relative and put the files in the working directory.
  if (desktop.data_home.empty() || desktop.config_home.empty()) return std::unexpected("no user data or config folder");
  auto entry = write_atomically(desktop.data_home / "applications" / std::string(kEntryName), desktop_entry(exec));
  if (!entry) return entry;
  fs::path list = desktop.config_home / "mimeapps.list";
  std::string old = read_file(list).value_or("");
  return write_atomically(list, with_default_handler(old));
}

Desktop current_desktop() {
  Desktop d;
  std::error_code ec;
  // On failure the path is empty, which exec_line and then register_scheme turn into an error
  // instead of an exception.
  d.executable = fs::read_symlink("/proc/self/exe", ec);
  d.data_home = g_get_user_data_dir();
  d.config_home = g_get_user_config_dir();
  return d;
}

std::string registration_warning(std::string_view error) { return "deep-link kaydı: " + std::string(error); }

}  // namespace ostrel::shell::deep_link

namespace ostrel::shell {
namespace {

ServiceResult get_current(ServiceRequest& r) {
  // Without a registered DeepLinks the page gets null, the same answer as for a launch without
  // links.
  auto links = r.app->try_state<deep_link::DeepLinks>();
  auto current = links ? links->current() : std::nullopt;
  return current ? json(*current) : json(nullptr);
}

constexpr ServiceRow kRows[] = {
    {"deep_link|get_current", Access::Granted, get_current, ""},
};

}  // namespace

std::span<const ServiceRow> deep_link_rows() { return kRows; }

}  // namespace ostrel::shell
