#pragma once
// The self-update manifest, served as JSON at the update endpoint ("/updates/latest.json"):
//
//   {
//     "version": "0.2.0",                  semantic version of the offered program (a leading "v" is allowed)
//     "pub_date": "2025-01-31T12:00:00Z",  release time, RFC 3339 text ("date" is read when this is absent)
//     "notes": "Markdown release notes",
//     "platforms": {
//       "linux-x86_64": {                 one entry per platform word ("linux-aarch64", ...)
//         "url": "https://.../zemlor-ostrel",   the package: the new executable itself
//         "signature": "..."               Base64 of the package's minisign signature file (.minisig)
//       }
//     }
//   }
//
// "date" and "notes" may be missing; every other field is required for the platform that updates.

#include "base/json.h"

#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell::update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"; build metadata is dropped

  // Semantic-version precedence: a pre-release sorts before its release.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};

std::optional<Version> parse_version(std::string_view text);

struct Package {
  std::string url;
  std::string signature;  // Base64 of the .minisig text
};

struct Manifest {
  std::string version;
  std::string date;
  std::string notes;
  Package package;  // the entry of the platform asked for
};

// The offered update for the platform when the manifest's version is newer than the current one; empty
// when it is not newer. Malformed manifests, a missing platform entry or an entry without a URL or a
// signature are errors.
std::expected<std::optional<Manifest>, std::string> offered_update(const json& manifest, std::string_view platform,
                                                                   std::string_view current_version);

// The platform word of this build ("linux-x86_64", "linux-aarch64").
std::string current_platform();

}  // namespace ostrel::shell::update
