#pragma once
// The UI's font stack, narrowed to what this machine has. The web engine tries each named family of a
// stack through fontconfig once for every size and weight a page uses, and a family the machine lacks
// costs as much as one it has: with the five desktop names no Linux machine carries, the sign-in page's
// first layout takes about 50 ms longer. Left out are only families the engine refuses anyway, so the
// page is drawn in the same font.

#include <fontconfig/fontconfig.h>

#include <functional>
#include <string>
#include <string_view>

namespace ostrel::shell::font_stack {

// The stack of the UI's `--font-sans` token, as the UI's style sheet writes it.
inline constexpr std::string_view kSans =
    R"(-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif)";

// Whether the engine may draw with `family` (unquoted) on this machine. False only when it surely would
// not: fontconfig answers the family with neither itself, nor a family the configuration binds to it, nor
// any font but its general fallback, which the engine refuses for a named family. `config` null means the
// process's current configuration.
bool engine_may_use(std::string_view family, FcConfig* config = nullptr);

// The stack without the named families `usable` refuses, in its order and spelling; generic families
// (sans-serif, serif, monospace, ...) always stay. A stack that would be left empty is answered whole.
std::string narrowed(std::string_view stack, const std::function<bool(std::string_view family)>& usable);

// The page document with a rule that sets `--font-sans` to `stack`, placed last in its head so that it
// wins over the style sheet's own value; a document without a head is answered unchanged.
std::string with_sans_stack(std::string_view document, std::string_view stack);

}  // namespace ostrel::shell::font_stack
