/*
 * Runs the launch steps that come before the shell: the activation token is read and handed off,
 * the web view's defaults are set, and the C locale is put together. setenv and setlocale change
 * the whole process, so these calls belong before other threads start.
 */
#include "app/startup.h"

#include "platform/text.h"
#include "shell/activation_token.h"

#include <clocale>
#include <cstdlib>

namespace ostrel::startup {

std::optional<std::string> activation_token_from_env() {
  const char* value = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!value || !text::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

void prepare_webview_environment() {
  for (const auto& [name, value] : kWebViewEnvironment)
    if (!std::getenv(name)) ::setenv(name, value, 0);
}

void use_process_locale() {
  std::setlocale(LC_ALL, "");
  const char* machine = std::setlocale(LC_MESSAGES, nullptr);
  // Copied, since the next setlocale call may overwrite the text that this one returned.
  const std::string messages = machine ? machine : "C";
  if (std::setlocale(LC_ALL, "C.UTF-8")) {
    std::setlocale(LC_MESSAGES, messages.c_str());
  } else {
    // A C library without C.UTF-8: the machine's character set stays, numbers at least are fixed.
    std::setlocale(LC_NUMERIC, "C");
  }
}

std::optional<std::string> prepare_process(std::span<const std::string> args) {
  auto token = activation_token_from_env();
  bool written = activation::hand_off(token, args, activation::token_path());
  prepare_webview_environment();
  return written ? token : std::nullopt;
}

}  // namespace ostrel::startup
