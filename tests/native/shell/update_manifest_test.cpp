// The update manifest: semantic-version precedence and what the manifest offers this platform.

#include "shell/services/update_manifest.h"

#include <gtest/gtest.h>

using namespace ostrel::shell::update;
using json = nlohmann::json;

namespace {

// Numbers compare as numbers, so 0.1.9 comes before 0.1.10 although text order says otherwise. A
// pre-release comes before its release, fewer identifiers before more when the rest is equal, and
// a numeric identifier before a word.
TEST(UpdateVersion, PrecedenceFollowsSemanticVersioning) {
  // Each row: a < b.
  const std::pair<const char*, const char*> ordered[] = {
      {"0.1.2", "0.1.3"},
      {"0.1.2", "0.2.0"},
      {"0.1.9", "0.1.10"},
      {"0.9.0", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.1.2", "v0.1.3"},
  };
  for (auto [a, b] : ordered) {
    auto va = parse_version(a), vb = parse_version(b);
    ASSERT_TRUE(va && vb) << a << " " << b;
    EXPECT_LT(*va, *vb) << a << " < " << b;
    EXPECT_GT(*vb, *va) << b << " > " << a;
  }
  // Build metadata after "+" takes no part in the comparison.
  EXPECT_EQ(*parse_version("1.2.3+build.5"), *parse_version("1.2.3"));
  // Refused are missing or extra parts, a leading zero, a part that is not a number, and empty
  // pre-release identifiers.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "-1.2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// Builds a complete manifest with one linux-x86_64 package, so a test can spoil just the version
// or the entry.
json manifest(const char* version, json entry) {
  return json{{"version", version},
              {"pub_date", "2025-01-31T12:00:00Z"},
              {"notes", "Yenilikler"},
              {"platforms", {{"linux-x86_64", std::move(entry)}}}};
}

TEST(UpdateManifest, ANewerVersionOffersThePlatformsPackage) {
  json entry{{"url", "https://api.zemlor.com/updates/zemlor-ostrel"}, {"signature", "c2ln"}};
  auto offered = offered_update(manifest("0.2.0", entry), "linux-x86_64", "0.1.2");
  // The result has two layers: the outer one says whether the manifest could be used, the inner
  // one whether it offers an update.
  ASSERT_TRUE(offered && *offered);
  EXPECT_EQ((*offered)->version, "0.2.0");
  EXPECT_EQ((*offered)->date, "2025-01-31T12:00:00Z");
  EXPECT_EQ((*offered)->notes, "Yenilikler");
  EXPECT_EQ((*offered)->package.url, "https://api.zemlor.com/updates/zemlor-ostrel");
  EXPECT_EQ((*offered)->package.signature, "c2ln");

  json with_date = manifest("0.2.0", entry);
  // With "pub_date" gone, the date must come from "date".
  with_date.erase("pub_date");
  with_date["date"] = "2025-02-01";
  EXPECT_EQ((*offered_update(with_date, "linux-x86_64", "0.1.2"))->date, "2025-02-01");
}

TEST(UpdateManifest, TheSameOrAnOlderVersionOffersNothing) {
  json entry{{"url", "https://x/"}, {"signature", "c2ln"}};
  // The last one is older too, since 0.1.2-rc.1 precedes 0.1.2.
  for (const char* v : {"0.1.2", "0.1.1", "0.0.9", "0.1.2-rc.1"}) {
    auto offered = offered_update(manifest(v, entry), "linux-x86_64", "0.1.2");
    // Having nothing to offer is a success with an empty inner value, not an error.
    ASSERT_TRUE(offered) << v;
    EXPECT_FALSE(*offered) << v;
  }
}

TEST(UpdateManifest, MalformedOrUnsignedEntriesAreErrors) {
  struct Case {
    const char* what;
    json manifest;
    std::string error;
  };
  // A signature that is present but empty is refused just like a missing one. The "bad version"
  // row has no platforms either, yet expects the version error, so the version is checked first.
  const Case cases[] = {
      {"unsigned entry", manifest("0.2.0", {{"url", "https://x/"}}),
       "update manifest: the linux-x86_64 package is not signed"},
      {"empty signature", manifest("0.2.0", {{"url", "https://x/"}, {"signature", ""}}),
       "update manifest: the linux-x86_64 package is not signed"},
      {"no url", manifest("0.2.0", {{"signature", "c2ln"}}), "update manifest: the linux-x86_64 package has no url"},
      {"other platform only",
       json{{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}, {"signature", "s"}}}}}},
       "update manifest: no package for linux-x86_64"},
      {"no platforms", json{{"version", "0.2.0"}}, "update manifest: no platforms"},
      {"bad version", json{{"version", "next"}}, "update manifest: invalid version \"next\""},
      {"not an object", json::array(), "update manifest: not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = offered_update(c.manifest, "linux-x86_64", "0.1.2");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
