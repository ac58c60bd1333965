#pragma once
// What the close button of the window `main` does: the window goes to the tray instead of ending the
// program, and the first time in a run a notice says so.

#include "shell/main_window.h"

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel::shell {

inline constexpr std::string_view kHideHintTitle = "Zemlor arka planda çalışıyor";
inline constexpr std::string_view kHideHintBody =
    "Uygulama simge durumunda kalmaya devam ediyor. Açmak için tepsideki simgeye tıkla; tamamen kapatmak "
    "için simge menüsünden Çıkış.";

// Set once per run, the first time the close button hides the window; never reset.
extern std::atomic<bool> hide_hint_shown;

using Notify = std::function<void(std::string title, std::string body)>;

// The close request of `main`: hides the window, and shows the notice when `shown` was still false
// (swapping it to true). A notice that cannot be shown is not retried.
void on_close_request(MainWindow& window, std::atomic<bool>& shown, const Notify& notify);

// Installs the close handling on the shell's window, with the desktop notification as the notice.
void install_window_events(WebApp& app);

}  // namespace ostrel::shell
