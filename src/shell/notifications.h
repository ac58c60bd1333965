#pragma once
// Desktop notifications through the desktop's notification service (libnotify): the shell's own notices
// and the page's `notification|*` operations. A desktop without a notification service is not an error:
// the notice is simply not shown.

#include <string>

namespace ostrel::shell::notifications {

// Shows a notification and waits for the service's answer; false when no service took it. Any thread
// but the GTK one (the call blocks on D-Bus).
bool show(const std::string& title, const std::string& body);
// Shows it from the task runtime; returns at once. Any thread.
void show_later(std::string title, std::string body);

}  // namespace ostrel::shell::notifications
