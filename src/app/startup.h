#pragma once
// The steps of start-up that run before the shell exists, kept apart so that tests can drive them.

#include <optional>
#include <span>
#include <string>
#include <utility>

namespace ostrel::startup {

// XDG_ACTIVATION_TOKEN as text; unset or not valid UTF-8 counts as absent.
std::optional<std::string> activation_token_from_env();

// The web view's engine settings, which its processes read from the environment:
// - WEBKIT_DISABLE_DMABUF_RENDERER: the DMA-BUF renderer off.
// - JSC_gcMaxHeapSize: the page's script engine collects after every 32 MiB it allocates. By default it lets
//   its heap grow in proportion to the machine's memory. A terminal's flood then grew the page by about
//   400 MiB, and a page holding half a gigabyte of objects grew to 2.6 GB. Both also ran several times
//   slower, since filling fresh memory costs more here than collecting sooner. The terminal emulator makes
//   about 600 bytes of garbage per scrolled line, some of which each collection finds still alive; at
//   64 MiB a long flood still peaked over 200 MiB above idle, at 32 MiB about 50 MiB lower, while the
//   page holding a large heap ran its loop some 6 % slower.
inline constexpr std::pair<const char*, const char*> kWebViewEnvironment[] = {
    {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
    {"JSC_gcMaxHeapSize", "33554432"},
};

// Sets each of kWebViewEnvironment that the environment does not set at all; any set value, even empty, stays.
void prepare_webview_environment();

// The process's C locale, set in place of GTK's setlocale(LC_ALL, ""): the machine's language for
// messages only (the desktop's own dialogs, the system's error texts), and C.UTF-8 for everything else,
// so that numbers are read and written with a dot and case maps as ASCII whatever the machine's language
// (under Turkish the C library leaves "i" and "I" unchanged, their pairs "İ" and "ı" taking two bytes).
void use_process_locale();

// Steps one and two: the token hand-off, then the web view environment. Returns the token when this
// launch wrote it to the token file.
std::optional<std::string> prepare_process(std::span<const std::string> args);

}  // namespace ostrel::startup
