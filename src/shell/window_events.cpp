#include "shell/window_events.h"

#include "shell/notifications.h"
#include "shell/web_app.h"

namespace ostrel::shell {

std::atomic<bool> hide_hint_shown{false};

void on_close_request(MainWindow& window, std::atomic<bool>& shown, const Notify& notify) {
  // The close itself is already cancelled: the shell never destroys the window on its close button.
  window.hide();
  if (!shown.exchange(true, std::memory_order_relaxed)) notify(std::string(kHideHintTitle), std::string(kHideHintBody));
}

void install_window_events(WebApp& app) {
  app.on_close_request([&app] {
    GtkMainWindow window(app);
    on_close_request(window, hide_hint_shown, notifications::show_later);
  });
}

}  // namespace ostrel::shell
