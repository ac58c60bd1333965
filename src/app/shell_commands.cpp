/*
 * Answers the commands that concern the program itself: showing, quitting and restarting it,
 * naming its platform and host, and printing page messages to standard error. The row table ties
 * each command name to a handler, and commands() hands that table out as a span. Handlers with
 * nothing to report answer null, and several Android names share the same fixed handlers.
 */
#include "app/shell_commands.h"

#include "platform/text.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace ostrel::shell_commands {
namespace {

// The processor word of the build target, in the platform's usual spelling.
constexpr std::string_view arch_word() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  // The preprocessor picks the word at build time, so a 32-bit x86 build reports "x86" even when
  // it runs on a 64-bit kernel.
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#else
#error "unknown processor family: add its word here"
#endif
}

Result on_app_show(Call& c) {
  c.app->show_main();
  return nullptr;
}

Result on_app_quit(Call& c) {
  c.app->request_exit(0);
  return nullptr;
}

Result on_app_platform(Call&) { return platform_word(); }

Result on_app_hostname(Call&) { return host_name(); }

// Null is answered only when restart() reports success; otherwise its error becomes the command's
// error.
Result on_app_restart(Call& c) {
  if (auto started = c.app->restart(); !started) return std::unexpected(started.error());
  return nullptr;
}

Result on_dbg_log(Call& c) {
  OSTREL_TRY(auto msg, c.arg<std::string>("msg"));
  // Written as it came: a message with line breaks prints as several lines, the prefix on the first.
  std::string line = "[zemlor-js] " + msg + "\n";
  // Writing by length rather than as a format string keeps percent signs and embedded zero bytes
  // in the message intact.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return nullptr;
}

// The Android commands are answered with the desktop's fixed values.
Result fixed_null(Call&) { return nullptr; }
Result fixed_true(Call&) { return true; }
Result on_android_manufacturer(Call&) { return std::string(); }
Result on_android_bg_service(Call& c) {
  // The flag is unwrapped but has no effect: true and false both lead to null.
  OSTREL_TRY([[maybe_unused]] bool enable, c.arg<bool>("enable"));
  return nullptr;
}

// The last column names the arguments and must match what the handler reads, as "msg" does for
// dbg_log. Static storage lets commands() return a view of the rows.
constexpr CommandRow kRows[] = {
    {"app_show", Runs::Main, on_app_show, ""},
    {"app_quit", Runs::Main, on_app_quit, ""},
    {"app_platform", Runs::Main, on_app_platform, ""},
    {"app_hostname", Runs::Main, on_app_hostname, ""},
    {"dbg_log", Runs::Main, on_dbg_log, "msg"},
    {"android_move_to_back", Runs::Main, fixed_null, ""},
    {"android_manufacturer", Runs::Main, on_android_manufacturer, ""},
    {"android_open_app_settings", Runs::Main, fixed_null, ""},
    {"android_notif_request", Runs::Main, fixed_null, ""},
    {"android_notif_granted", Runs::Main, fixed_true, ""},
    {"android_battery_status", Runs::Main, fixed_true, ""},
    {"android_battery_exempt", Runs::Main, fixed_null, ""},
    {"android_bg_service", Runs::Main, on_android_bg_service, "enable"},
    {"android_storage_request", Runs::Main, fixed_null, ""},
    {"android_storage_granted", Runs::Main, fixed_true, ""},
    {"app_restart", Runs::Main, on_app_restart, ""},
};

}  // namespace

std::span<const CommandRow> commands() { return kRows; }

// An x86-64 build gives "linux-x86_64".
std::string platform_word() { return "linux-" + std::string(arch_word()); }

// A failing uname() yields an empty string, not an error. The node name is raw bytes from the
// kernel, so it goes through the UTF-8 repair before it is returned.
std::string host_name() {
  struct utsname u {};
  if (uname(&u) != 0) return std::string();
  return text::repair_utf8(u.nodename);
}

}  // namespace ostrel::shell_commands
