#pragma once
// The steps of start-up that run before the shell exists, kept apart so that tests can drive them.

#include <optional>
#include <span>
#include <string>

namespace ostrel::startup {

// XDG_ACTIVATION_TOKEN as text; unset or not valid UTF-8 counts as absent.
std::optional<std::string> activation_token_from_env();

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" when it is not set at all; any set value, even empty, stays.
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
