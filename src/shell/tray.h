#pragma once
// The tray icon: its menu ("Zemlor'yı Aç", "Çıkış") and what a click on the icon does. The indicator
// library is loaded at run time; a desktop without it, or without a tray host, runs without a tray.

#include "base/app.h"
#include "platform/product.h"
#include "shell/main_window.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::shell {
class WebApp;
}

namespace ostrel::shell::tray {

inline constexpr std::string_view kShowLabel = "Zemlor'yı Aç";
inline constexpr std::string_view kQuitLabel = "Çıkış";
inline constexpr std::string_view kTooltip = product::kName;

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { None, Left, Right, Middle };
enum class ButtonState { Up, Down };

struct IconEvent {
  IconEventKind kind = IconEventKind::Click;
  MouseButton button = MouseButton::None;
  ButtonState state = ButtonState::Up;
};

// The menu handler: `show` brings the window to the front, `quit` ends the program with code 0, any
// other id does nothing.
void on_menu(std::string_view id, App& app);

// The icon handler: only the release of a left click acts. A window that is hidden, not focused, or whose
// state cannot be queried is brought to the front; a visible, focused window is hidden.
void on_icon(const IconEvent& event, MainWindow& window);

// What a tray host's `Activate` (its left click on the item) reaches: the icon handler with a left click.
void activate(MainWindow& window);

// Writes the icon (a PNG) into `cache`/tray, a folder of the program's own, where the tray host reads it
// by name. Returns that folder, or empty when it cannot be written.
std::string write_icon(const std::filesystem::path& cache, std::string_view png);

// Builds the tray of the shell (id `main`, the menu, the tooltip, the default window icon). Returns the
// error text of a step that failed; a missing library or tray host is not a failure. Main thread, once.
std::string setup_tray(WebApp& app);

}  // namespace ostrel::shell::tray
