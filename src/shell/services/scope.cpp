/*
 * Decides which URLs may be requested or opened and which local paths lie inside given roots.
 * parse_url is the common base of the URL checks: it brings a URL to scheme, host and port in one
 * spelling, so that HttpScope::allows can compare plain strings and numbers. The API origin goes
 * through the same function once, at construction, and allows only reads it afterwards. Text that
 * cannot be parsed and paths that cannot be resolved are refused.
 */
#include "shell/services/scope.h"

#include "platform/curl_handles.h"
#include "platform/text.h"

#include <fmt/format.h>

#include <memory>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace ostrel::shell::scope {
namespace {

using curl::url_part;

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
std::optional<std::string> scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  return text::to_lower_ascii(url.substr(0, colon));
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  // c_str() below ends at the first NUL, so curl would judge a shorter URL than the one the caller
  // holds.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  curl::UrlHandle handle(curl_url());
  if (!handle) return std::nullopt;
  std::string text(url);
  // The flag lets through schemes curl itself cannot fetch; the callers decide on the scheme. No
  // default scheme is asked for, so text such as "host/a" fails here.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  // A host still carrying escapes could name something else once decoded; nobody needs one.
  if (host->find('%') != std::string::npos && (*host)[0] != '[') return std::nullopt;
  UrlParts parts;
  parts.scheme = text::to_lower_ascii(*scheme);
  parts.host = text::to_lower_ascii(*host);
  // "host." and "host" are the same name in DNS; with one spelling the comparisons need no second
  // case.
  if (parts.host.size() > 1 && parts.host.back() == '.') parts.host.pop_back();
  if (auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    try {
      parts.port = std::stol(*port);
    } catch (...) { return std::nullopt; }
  }
  return parts;
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  // The whole of 127.0.0.0/8 is loopback: a test server may take an address of its own there to have a
  // fixed port to itself. Only a plain dotted quad counts.
  in_addr v4{};
  std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_below_domain(std::string_view host, std::string_view domain) {
  // At least one character and a dot must stand before the domain. An empty domain would match the
  // end of any host, so it admits none.
  if (domain.empty() || host.size() <= domain.size() + 1) return false;
  return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

HttpScope::HttpScope(std::string_view api_origin, std::string maker_domain)
    : api_(parse_url(api_origin)), maker_domain_(text::to_lower_ascii(maker_domain)) {
  while (!maker_domain_.empty() && maker_domain_.back() == '.') maker_domain_.pop_back();
}

bool HttpScope::allows(std::string_view url) const {
  auto parts = parse_url(url);
  if (!parts) return false;
  // A local stand-in of the service (development and tests set the API origin to one) may speak plain
  // HTTP on loopback; that exact origin is admitted, nothing else over plain HTTP.
  if (api_ && api_->scheme == "http" && parts->scheme == "http" && is_loopback(api_->host) &&
      parts->host == api_->host && parts->port == api_->port)
    return true;
  if (parts->scheme != "https") return false;
  // api_ is empty when the origin did not parse; then only the rule for the maker's domain is
  // left.
  if (api_ && parts->host == api_->host && parts->port == api_->port) return true;
  return parts->port == 443 && is_below_domain(parts->host, maker_domain_);
}

std::string http_refusal(std::string_view url) {
  return fmt::format("url not allowed on the configured scope: {}", url);
}

bool opener_url_allowed(std::string_view url) {
  auto scheme = scheme_of(url);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return false;
  return parse_url(url).has_value();
}

std::optional<std::filesystem::path> contained(const std::filesystem::path& path,
                                               std::span<const std::filesystem::path> roots) {
  if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // weakly_canonical resolves the part that exists and folds the rest as text, so a file still to
  // be made can be judged too.
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  for (const auto& root : roots) {
    if (root.empty() || !root.is_absolute()) continue;
    auto base = std::filesystem::weakly_canonical(root, ec);
    if (ec) continue;
    if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();
    auto inside = resolved.lexically_relative(base);
    // The first component is compared, not a text prefix: "/home/u2/x" against "/home/u" gives
    // "../u2/x" and is outside, while the root itself gives "." and is inside.
    if (inside.empty() || *inside.begin() == "..") continue;
    return resolved;
  }
  return std::nullopt;
}

}  // namespace ostrel::shell::scope
