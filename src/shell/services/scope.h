#pragma once
// The scopes of the page's services: which URLs the HTTP service may request, which URLs the opener may
// hand to the desktop, and which local paths the file services may touch. Pure functions, no GTK.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell::scope {

// The parts of an absolute URL that the scopes judge: lower-case scheme and host (no trailing dot) and
// the port, the scheme's default when none is written.
struct UrlParts {
  std::string scheme;
  std::string host;
  long port = 0;
};

// Empty when the text is not an absolute URL with a host.
std::optional<UrlParts> parse_url(std::string_view url);

// Whether the host lies strictly below the domain, compared label by label ("a.zemlor.com" is below
// "zemlor.com"; "evilzemlor.com" and "zemlor.com.evil.net" are not).
bool is_below_domain(std::string_view host, std::string_view domain);

// Whether the host names this machine's loopback interface.
bool is_loopback(std::string_view host);

// HTTP from the page: HTTPS only, to the API origin's host and port, or to a host below the maker's
// domain on the default port. The one exception is an API origin on loopback over plain HTTP (a local
// stand-in of the service), which is admitted exactly.
class HttpScope {
 public:
  HttpScope(std::string_view api_origin, std::string maker_domain);
  bool allows(std::string_view url) const;

 private:
  std::optional<UrlParts> api_;
  std::string maker_domain_;
};

// "url not allowed on the configured scope: {url}"
std::string http_refusal(std::string_view url);

// The opener hands only http: and https: URLs to the desktop.
bool opener_url_allowed(std::string_view url);

// The normalised form of an absolute path with every existing link resolved, when it lies at or below
// one of the roots (the roots are resolved the same way). Empty for a relative path or one outside.
std::optional<std::filesystem::path> contained(const std::filesystem::path& path,
                                               std::span<const std::filesystem::path> roots);

}  // namespace ostrel::shell::scope
