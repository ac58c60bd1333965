#pragma once
// Deep links of the `zemlor` scheme: which arguments are links, the page's deep-link service (the links
// this instance was started with, and an event for the links of each later launch), and the scheme's
// registration with the desktop (a desktop entry that is the scheme's default handler).

#include "base/app.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {
class WebApp;
}

namespace ostrel::shell::deep_link {

inline constexpr std::string_view kScheme = "zemlor";
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";
inline constexpr std::string_view kEntryName = "zemlor-ostrel-handler.desktop";

// Whether the argument is a URL of the scheme (the scheme's name in any case, then ":"), as text.
bool is_link(std::string_view arg);
// The links among a launch's arguments, in order; the first argument (the program path) never counts.
std::vector<std::string> links_in(std::span<const std::string> args);

// The page's deep-link service. Immutable after construction, so any thread may use it.
class DeepLinks {
 public:
  explicit DeepLinks(std::span<const std::string> own_args) : current_(links_in(own_args)) {}
  // The links of this instance's own launch; empty when it had none (the page gets null).
  std::optional<std::vector<std::string>> current() const;
  // Announces the links of a later launch to the page; nothing when it carried none. Any thread.
  void announce(App& app, std::span<const std::string> args) const;

 private:
  std::vector<std::string> current_;
};

// Where the registration writes: the desktop entry below `data_home`/applications and the default
// handler in `config_home`/mimeapps.list.
struct Desktop {
  std::filesystem::path executable;
  std::filesystem::path data_home;
  std::filesystem::path config_home;
};

// The Exec value for the program: the path, quoted by the desktop-entry rules when it needs it, and %u.
// Empty when the path cannot be written into a desktop entry (a line break or a control character).
std::string exec_line(const std::filesystem::path& executable);
// The desktop entry that opens links of the scheme with the program.
std::string desktop_entry(const std::string& exec);
// The mimeapps.list content with the entry as the scheme's default handler; other lines stay as they are.
std::string with_default_handler(std::string_view mimeapps);

// Writes both files (atomically, each only when its content changes). The error text on failure.
std::expected<void, std::string> register_scheme(const Desktop& desktop);
// The desktop of this user and process: /proc/self/exe, XDG_DATA_HOME and XDG_CONFIG_HOME (or defaults).
Desktop current_desktop();

// The warning recorded when the registration fails: "deep-link kaydı: " and the error.
std::string registration_warning(std::string_view error);

}  // namespace ostrel::shell::deep_link
