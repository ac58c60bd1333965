/*
 * Checks how paths on the service map to places on this disk. root_for_rel handles the folders
 * this device shares, local_target picks between those roots, share mirrors and device mirrors by
 * the device id of a node, and mirror_sources works out which folders the mirrors bring in from
 * other devices. These functions get a hand-built configuration, and the paths in it need not
 * exist. The last test is different: it changes environment variables of the process and has to
 * put them back.
 */
#include "session/layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace ostrel::sync {
namespace {

// Builds a folder root, by default enabled and writable both ways; file roots are written out in
// full where a test needs one.
session::RootCfg dir_root(std::string local, std::string rel, std::string mode = "rw", bool enabled = true) {
  return {std::move(local), std::move(rel), "dir", std::move(mode), enabled};
}

TEST(SyncLayout, RootForRel) {
  // The order is part of the test: "Docs" stands before the "Docs/Work" nested in it, so both
  // match "Docs/Work/a.txt".
  const std::vector<session::RootCfg> roots = {
      dir_root("/h/docs", "Docs"),
      dir_root("/h/work", "Docs/Work"),
      {"/h/notes.txt", "notes.txt", "file", "rw", true},
      dir_root("/h/off", "Off", "rw", false),
      dir_root("/h/trail", "Trail/"),
      // Longer than a string keeps inline, so a view of a copy that has gone would read freed memory.
      dir_root("/h/Belgeler", "tmp/zemlor-e2e-AyVgYv/home/Belgeler"),
  };
  struct Case {
    std::string rel;
    std::optional<std::string> local;
  };
  // Paths with an empty, "." or ".." piece are refused even below a matching root. So are paths
  // with a NUL byte: a C file call would stop there and read "Docs/..\0x" as "Docs/..". Those two
  // strings are built with an explicit length, because otherwise the literal itself would end at
  // the NUL.
  const std::vector<Case> cases = {
      {"Docs/Work/a.txt", "/h/docs/Work/a.txt"},  // the first matching root wins, not the longest
      {"tmp/zemlor-e2e-AyVgYv/home/Belgeler/rapor.txt", "/h/Belgeler/rapor.txt"},
      {"Docs", "/h/docs"},
      {"Docs/a/b.txt", "/h/docs/a/b.txt"},
      {"Docsx/a", std::nullopt},
      {"notes.txt", "/h/notes.txt"},
      {"notes.txt/x", std::nullopt},  // a file root matches only its own path
      {"Off/a.txt", std::nullopt},    // disabled roots never match
      {"Trail/x", "/h/trail/x"},      // trailing "/" of relPath ignored
      {"Trail", "/h/trail"},
      {"Docs/../etc/passwd", std::nullopt},
      {"Docs/./a", std::nullopt},
      {"Docs//a", std::nullopt},
      {"Docs/a/", std::nullopt},
      {std::string("Docs/..\0x", 9), std::nullopt},
      {std::string("Docs/a\0b", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    auto match = session::root_for_rel(roots, c.rel);
    // A case without a local path expects no match, and there is then nothing to dereference.
    if (!c.local) {
      EXPECT_FALSE(match.has_value());
      continue;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->local.string(), *c.local);
  }
}

TEST(SyncLayout, RootWithEmptyRelPathTakesEverythingButNothingOutside) {
  const std::vector<session::RootCfg> roots = {dir_root("/h/all", "")};
  // An empty relPath adds no piece of its own, so the whole node path goes below the local folder.
  // An absolute path or one that climbs with ".." still finds no match.
  EXPECT_EQ(session::root_for_rel(roots, "x/y.txt")->local, "/h/all/x/y.txt");
  EXPECT_FALSE(session::root_for_rel(roots, "/etc/passwd"));
  EXPECT_FALSE(session::root_for_rel(roots, "../x"));
}

TEST(SyncLayout, LocalTarget) {
  session::SyncConfig cfg;
  cfg.device_id = 1;
  cfg.mirror_root = "/m";
  cfg.roots = {dir_root("/h/docs", "Docs")};
  cfg.mirrors = {{7, "", true}, {8, "Work/Reports", true}, {9, "", false}, {10, "", true}, {11, "", true}};
  cfg.share_mirrors = {{1, "ayse", 8, "laptop", "Shared", "dir", "ro", true},
                       {2, "..", 12, "pc", "P", "dir", "rw", true},
                       {3, "veli", 13, "a/b", "", "dir", "rw", true}};
  // A mirror of the whole of device 12, which would match "P/a.txt". The case still expects
  // nothing: once the share matches, its unusable owner name ends the search and the device mirror
  // is not tried.
  cfg.mirrors.push_back({12, "", true});
  const std::map<std::int64_t, std::string> slugs = {{8, "laptop"}, {10, ".."}, {11, "x/y"}};
  struct Case {
    std::int64_t device;
    std::string path;
    std::optional<std::string> local;
  };
  // Nodes of device 1, this device, are looked up in the roots alone, so "Other/a.txt" has no
  // place. Other devices go through the share mirrors and then the device mirrors, with a folder
  // per device below the mirror root. Names that would become more than one plain folder, such as
  // ".." or "x/y", give no target.
  const std::vector<Case> cases = {
      {1, "Docs/a.txt", "/h/docs/a.txt"},
      {1, "Other/a.txt", std::nullopt},
      {7, "Notes/a.txt", "/m/device-7/Notes/a.txt"},                // no slug known: "device-" and the id
      {8, "Work/Reports/q1.txt", "/m/laptop/Work/Reports/q1.txt"},  // the whole node path below the folder
      {8, "Work/Reports", "/m/laptop/Work/Reports"},
      {8, "Work/Other.txt", std::nullopt},
      {8, "Work/ReportsX/a", std::nullopt},
      {8, "Shared/x.txt", "/m/ayse/laptop/Shared/x.txt"},  // share mirrors before device mirrors
      {9, "a.txt", std::nullopt},                          // disabled mirror
      {10, "a.txt", std::nullopt},                         // slug ".."
      {11, "a.txt", std::nullopt},                         // slug with "/"
      {12, "P/a.txt", std::nullopt},                       // owner name ".." in the first matching share
      {13, "a.txt", std::nullopt},                         // empty share path matches nothing
      {7, "../x", std::nullopt},
      {7, "/etc/x", std::nullopt},
      {7, std::string("a/..\0", 5), std::nullopt},
      {99, "a.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.device) + " " + c.path);
    auto target = session::local_target(cfg, slugs, {c.device, c.path});
    if (!c.local) {
      EXPECT_FALSE(target.has_value()) << target->string();
      continue;
    }
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->string(), *c.local);
  }
}

TEST(SyncLayout, WithoutDeviceIdOwnNodesGoThroughTheMirrorRules) {
  session::SyncConfig cfg;
  cfg.mirror_root = "/m";
  cfg.roots = {dir_root("/h/docs", "Docs")};
  cfg.mirrors = {{1, "", true}};
  // The configuration has no device id, so device 1 is not recognised as this one. The root "Docs"
  // is passed over and the mirror decides.
  EXPECT_EQ(session::local_target(cfg, {}, {1, "Docs/a.txt"})->string(), "/m/device-1/Docs/a.txt");
}

TEST(SyncLayout, MirrorSources) {
  session::SyncConfig cfg;
  cfg.mirror_root = "/m";
  cfg.mirrors = {{7, "Work", true}, {7, "", true},  {8, "Work/Reports/2024", true},
                 {9, "", true},     {10, "", true}, {11, "", false}};
  const std::map<std::int64_t, std::string> slugs = {{7, "pc"}, {8, "lap"}, {10, ".."}, {11, "off"}};
  // The roots of device 7 cover each reason to drop one: "Photos" lies outside the mirror "Work",
  // "Work/Old" is read-only and "Work/Off" is disabled. "/Work/" is there to show that outer
  // slashes are trimmed.
  const std::map<std::int64_t, std::vector<session::RootCfg>> roots = {
      {7,
       {dir_root("/x", "Work/Reports"),
        dir_root("/x", "/Work/"),
        dir_root("/x", "Photos"),
        dir_root("/x", "Work/Old", "ro"),
        {"/x", "Work/plan.txt", "file", "rw", true},
        dir_root("/x", "Work/Off", "rw", false)}},
      {8, {dir_root("/x", "Work")}},
      {9, {dir_root("/x", "A")}},  // no slug known for 9
      {10, {dir_root("/x", "A")}},
      {11, {dir_root("/x", "A")}},
  };
  // For device 7 the mirror "Work" yields three roots, and the whole-device mirror after it
  // repeats none of them. For device 8 the mirror lies deeper than the root "Work", so the source
  // narrows to "Work/Reports/2024". Device 9 yields nothing without a slug, unlike in
  // local_target, which falls back to "device-" and the id.
  const std::vector<session::MirrorSource> expected = {
      {7, {"/m/pc/Work/Reports", "Work/Reports", "dir", "rw", true}},
      {7, {"/m/pc/Work", "Work", "dir", "rw", true}},
      {7, {"/m/pc/Work/plan.txt", "Work/plan.txt", "file", "rw", true}},
      {7, {"/m/pc/Photos", "Photos", "dir", "rw", true}},  // the whole-device mirror adds only what is new
      {8, {"/m/lap/Work/Reports/2024", "Work/Reports/2024", "dir", "rw", true}},
  };
  EXPECT_EQ(session::mirror_sources(cfg, slugs, roots), expected);
}

TEST(SyncLayout, DefaultMirrorRootFollowsTheEnvironment) {
  // Copied into strings, since a pointer from getenv may not survive the setenv calls below.
  std::optional<std::string> home, profile;
  if (const char* v = std::getenv("HOME")) home = v;
  if (const char* v = std::getenv("USERPROFILE")) profile = v;
  struct Case {
    std::optional<std::string> home, profile;
    std::string expected;
  };
  // HOME goes before USERPROFILE, and the current folder is the last resort. An empty HOME counts
  // as set: it wins over "/p" and gives a relative path.
  const std::vector<Case> cases = {
      {"/home/u", "/p", "/home/u/ZemlorSync"},
      {std::nullopt, "/users/u", "/users/u/ZemlorSync"},
      {std::nullopt, std::nullopt, "./ZemlorSync"},
      {"", "/p", "ZemlorSync"},
  };
  for (const auto& c : cases) {
    if (c.home) setenv("HOME", c.home->c_str(), 1);
    else unsetenv("HOME");
    if (c.profile) setenv("USERPROFILE", c.profile->c_str(), 1);
    else unsetenv("USERPROFILE");
    // A check that does not end the test, so a failing case still reaches the lines that restore
    // the environment.
    EXPECT_EQ(session::default_mirror_root(), c.expected);
  }
  // Unset and empty are different cases for the function above, so a variable that was missing is
  // removed again, not set to an empty text.
  if (home) setenv("HOME", home->c_str(), 1);
  else unsetenv("HOME");
  if (profile) setenv("USERPROFILE", profile->c_str(), 1);
  else unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace ostrel::sync
