/*
 * Checks which asset answers a request path and which content type goes with an extension. The
 * resolver learns what exists through a callback, so a fixed set of names takes the place of a
 * folder on disk.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <set>

namespace ostrel {
namespace {

TEST(AssetFallback, PathThenHtmlThenIndexThenRootIndex) {
  // "/sub" has neither a file of that name nor "/sub.html" here, so it reaches "/sub/index.html";
  // "/deep/spa/route" misses all of these and gets the root page.
  const std::set<std::string> files{"/index.html", "/about.html", "/sub/index.html", "/assets/app.js"};
  auto exists = [&](const std::string& p) { return files.count(p) > 0; };
  struct Case {
    std::string request;
    std::string served;
  } cases[] = {
      {"/", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/deep/spa/route", "/index.html"},
      {"/storage/files", "/index.html"},
      {"", "/index.html"},
  };
  // A missing result becomes a failed comparison, so the remaining cases still run.
  for (const auto& c : cases) EXPECT_EQ(assets::resolve(c.request, exists).value_or("<none>"), c.served) << c.request;
}

TEST(AssetFallback, FailsOnlyWhenNoCandidateExists) {
  auto none = [](const std::string&) { return false; };
  EXPECT_FALSE(assets::resolve("/x", none).has_value());
}

TEST(AssetTypes, ByExtension) {
  EXPECT_EQ(assets::content_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(assets::content_type("/assets/index-abc.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(assets::content_type("/assets/primeicons.woff2"), "font/woff2");
  EXPECT_EQ(assets::content_type("/unknown.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace ostrel
