#include "shell/font_stack.h"

#include "platform/text.h"

#include <memory>
#include <vector>

namespace ostrel::shell::font_stack {
namespace {

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The stack's entries as written, split at the commas outside quotes.
std::vector<std::string_view> entries_of(std::string_view stack) {
  std::vector<std::string_view> out;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= stack.size(); ++i) {
    const char c = i < stack.size() ? stack[i] : ',';
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      if (auto entry = text::trim(stack.substr(start, i - start)); !entry.empty()) out.push_back(entry);
      start = i + 1;
    }
  }
  return out;
}

std::string_view unquoted(std::string_view entry) {
  if (entry.size() >= 2 && (entry.front() == '"' || entry.front() == '\'') && entry.back() == entry.front())
    return entry.substr(1, entry.size() - 2);
  return entry;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

bool is_generic(std::string_view entry) {
  static constexpr std::string_view kGeneric[] = {
      "serif",         "sans-serif",   "monospace",  "cursive",      "fantasy",
      "system-ui",     "math",         "emoji",      "fangsong",     "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "-webkit-body", "-webkit-pictograph"};
  for (auto g : kGeneric)
    if (equal_ignoring_ascii_case(entry, g)) return true;
  return false;
}

// The family as the configuration rewrites it; with `scalable`, ready for matching as the engine asks.
Pattern substituted(const std::string& family, FcConfig* config, bool scalable) {
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str())) ||
      (scalable && !FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue)))
    return nullptr;
  if (!FcConfigSubstitute(config, pattern.get(), FcMatchPattern)) return nullptr;
  FcDefaultSubstitute(pattern.get());
  return pattern;
}

// The families the configuration treats as the same as `family`: its own entries up to the last one bound
// strongly (or as "same"); the weak ones after that are the configuration's general fallbacks.
std::vector<std::string> strong_aliases(const std::string& family, FcConfig* config) {
  Pattern pattern = substituted(family, config, false);
  if (!pattern) return {};
  std::vector<std::string> names;
  int last_strong = -1;
  FcValue value;
  FcValueBinding binding;
  for (int i = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) == FcResultMatch; ++i) {
    if (value.type != FcTypeString) continue;
    names.emplace_back(reinterpret_cast<const char*>(value.u.s));
    if (binding == FcValueBindingStrong || binding == FcValueBindingSame)
      last_strong = static_cast<int>(names.size()) - 1;
  }
  names.resize(static_cast<std::size_t>(last_strong + 1));
  return names;
}

bool same_font(const FcPattern& a, const FcPattern& b) {
  FcChar8 *file_a = nullptr, *file_b = nullptr;
  int index_a = 0, index_b = 0;
  if (FcPatternGetString(&a, FC_FILE, 0, &file_a) != FcResultMatch ||
      FcPatternGetString(&b, FC_FILE, 0, &file_b) != FcResultMatch)
    return false;
  FcPatternGetInteger(&a, FC_INDEX, 0, &index_a);
  FcPatternGetInteger(&b, FC_INDEX, 0, &index_b);
  return std::string_view(reinterpret_cast<const char*>(file_a)) == reinterpret_cast<const char*>(file_b) &&
         index_a == index_b;
}

}  // namespace

bool engine_may_use(std::string_view family, FcConfig* config) {
  const std::string name(family);
  Pattern pattern = substituted(name, config, true);
  FcChar8* configured = nullptr;
  // Whatever cannot be asked stays in the stack: keeping a family costs time, dropping one could change
  // the font.
  if (!pattern || FcPatternGetString(pattern.get(), FC_FAMILY, 0, &configured) != FcResultMatch) return true;
  const std::string configured_name(reinterpret_cast<const char*>(configured));
  FcResult result;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return true;
  const auto aliases = strong_aliases(configured_name, config);
  FcChar8* matched = nullptr;
  for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matched) == FcResultMatch; ++i) {
    const std::string_view matched_name(reinterpret_cast<const char*>(matched));
    if (equal_ignoring_ascii_case(configured_name, matched_name)) return true;
    for (const auto& alias : aliases)
      if (alias == matched_name) return true;
  }
  // The engine also takes some fonts the configuration offers for a family without binding them to it
  // (Liberation Sans for "Helvetica"), so a family goes only when fontconfig answers it with the font it
  // gives a name it knows nothing of: the general fallback, which the engine surely refuses.
  Pattern unknown = substituted("zemlor-no-such-family", config, true);
  if (!unknown) return true;
  Pattern fallback(FcFontMatch(config, unknown.get(), &result));
  return !fallback || !same_font(*match, *fallback);
}

std::string narrowed(std::string_view stack, const std::function<bool(std::string_view family)>& usable) {
  std::string out;
  for (auto entry : entries_of(stack)) {
    if (!is_generic(entry) && !usable(unquoted(entry))) continue;
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out.empty() ? std::string(stack) : out;
}

std::string with_sans_stack(std::string_view document, std::string_view stack) {
  // The stack goes into the document's markup, so it must not be able to end the rule or the element.
  for (char c : stack)
    if (c == '<' || c == '>' || c == '{' || c == '}' || c == ';' || c == '\\') return std::string(document);
  const auto head_end = document.find("</head>");
  if (head_end == std::string_view::npos) return std::string(document);
  std::string out;
  out.reserve(document.size() + stack.size() + 48);
  out.append(document.substr(0, head_end));
  // `html:root` outranks the style sheet's `:root`, wherever the sheet ends up in the head.
  out.append("<style>html:root{--font-sans:").append(stack).append("}</style>");
  out.append(document.substr(head_end));
  return out;
}

}  // namespace ostrel::shell::font_stack
