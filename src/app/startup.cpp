#include "app/startup.h"

#include "platform/text.h"
#include "shell/activation_token.h"

#include <cstdlib>

namespace ostrel::startup {

std::optional<std::string> activation_token_from_env() {
  const char* value = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!value || !text::is_utf8(value)) return std::nullopt;
  return std::string(value);
}

void prepare_webview_environment() {
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

std::optional<std::string> prepare_process(std::span<const std::string> args) {
  auto token = activation_token_from_env();
  bool written = activation::hand_off(token, args, activation::token_path());
  prepare_webview_environment();
  return written ? token : std::nullopt;
}

}  // namespace ostrel::startup
