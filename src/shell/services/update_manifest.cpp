/*
 * Decides whether a parsed manifest offers an update to this build. The offered and the running
 * version are both parsed and compared by semantic-version precedence, and only a newer offer
 * leads on to the platform's package entry. The result has three outcomes: a filled manifest, an
 * empty optional when nothing newer is offered, or an error text. Nothing here keeps state or
 * touches the network, so the functions may be called in any order.
 */
#include "shell/services/update_manifest.h"

#include <fmt/format.h>

#include <charconv>

namespace ostrel::shell::update {
namespace {

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives nothing for an empty string, a sign, a leading zero or a value too large for the type: "0"
// and "10" pass, "01" does not.
std::optional<unsigned long long> number(std::string_view s) {
  // Semantic versions forbid leading zeros in numbers.
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2", and an empty string gives one empty piece;
// the callers rely on this to refuse stray dots. The pieces point into the text behind s, which
// must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

// A missing field and one of another type both come back empty, so callers need to test only for
// emptiness.
std::string text_field(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  if (prerelease.empty() || other.prerelease.empty())
    return prerelease.empty() <=> other.prerelease.empty();  // a release sorts after its pre-releases
  for (std::size_t i = 0; i < prerelease.size() && i < other.prerelease.size(); ++i) {
    const auto& a = prerelease[i];
    const auto& b = other.prerelease[i];
    bool an = is_numeric(a), bn = is_numeric(b);
    if (an && bn) {
      if (a.size() != b.size()) return a.size() <=> b.size();
      if (auto c = a.compare(b); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;  // numbers sort first
    } else if (auto c = a.compare(b); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal here, so the shorter list sorts first: "1.0.0-rc" comes
  // before "1.0.0-rc.1".
  return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata goes before the dash is looked for, since it may hold dashes itself:
  // "1.2.3+a-b" is the release 1.2.3, not a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  // Only the first dash separates; later ones stay in the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  auto ma = number(parts[0]), mi = number(parts[1]), pa = number(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
          return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  return v;
}

std::expected<std::optional<Manifest>, std::string> offered_update(const json& manifest, std::string_view platform,
                                                                   std::string_view current_version) {
  if (!manifest.is_object()) return std::unexpected(std::string("update manifest: not a JSON object"));
  auto version_text = text_field(manifest, "version");
  auto version = parse_version(version_text);
  if (!version) return std::unexpected(fmt::format("update manifest: invalid version \"{}\"", version_text));
  auto current = parse_version(current_version);
  if (!current) return std::unexpected(fmt::format("invalid current version \"{}\"", current_version));
  // Versions that differ only in build metadata compare equal and offer nothing. Because this
  // returns before the platforms are read, a manifest that is not newer raises no error over a
  // missing package entry.
  if (*version <= *current) return std::optional<Manifest>{};

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return std::unexpected(std::string("update manifest: no platforms"));
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected(fmt::format("update manifest: no package for {}", platform));

  Manifest m;
  // The text is kept as the manifest writes it, with any leading "v", rather than rebuilt from the
  // parsed numbers.
  m.version = version_text;
  m.date = text_field(manifest, "pub_date");
  if (m.date.empty()) m.date = text_field(manifest, "date");
  m.notes = text_field(manifest, "notes");
  m.package.url = text_field(*entry, "url");
  m.package.signature = text_field(*entry, "signature");
  if (m.package.url.empty())
    return std::unexpected(fmt::format("update manifest: the {} package has no url", platform));
  // An unsigned package is never offered: it could not be installed anyway.
  if (m.package.signature.empty())
    return std::unexpected(fmt::format("update manifest: the {} package is not signed", platform));
  return std::optional<Manifest>(std::move(m));
}

std::string current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

}  // namespace ostrel::shell::update
