#include "sysdeps/linux_probes.h"

#include "sysdeps/host_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::sysdeps::linux_probes {
namespace {

using testing::FakeMachine;

const std::string kApt =
    "apt-get update && apt-get install -y gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav "
    "gstreamer1.0-pulseaudio";
const std::string kPacman = "pacman -S --needed --noconfirm gst-plugins-good gst-plugins-bad gst-libav";
const std::string kDnf = "dnf install -y gstreamer1-plugins-good gstreamer1-plugins-bad-free gstreamer1-libav";
const std::string kZypper =
    "zypper --non-interactive install gstreamer-plugins-good gstreamer-plugins-bad gstreamer-plugins-libav";
const std::string kApk = "apk add gst-plugins-good gst-plugins-bad gst-libav";

TEST(OsRelease, ReadsIdAndIdLikeOfEachDistribution) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // empty: no file
    std::string id;
    std::string id_like;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"debian", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nID=debian\n", "debian", "",
       kApt},
      {"ubuntu with ID_LIKE", "NAME=\"Ubuntu\"\nID=ubuntu\nID_LIKE=debian\n", "ubuntu", "debian", kApt},
      {"linuxmint", "ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", "linuxmint", "ubuntu debian", kApt},
      {"arch", "NAME=\"Arch Linux\"\nID=arch\n", "arch", "", kPacman},
      {"manjaro", "ID=manjaro\nID_LIKE=arch\n", "manjaro", "arch", kPacman},
      {"fedora", "NAME=\"Fedora Linux\"\nID=fedora\n", "fedora", "", kDnf},
      {"rocky", "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n", "rocky", "rhel centos fedora", kDnf},
      {"opensuse-tumbleweed", "ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n", "opensuse-tumbleweed",
       "opensuse suse", kZypper},
      {"opensuse-leap without ID_LIKE", "ID=\"opensuse-leap\"\n", "opensuse-leap", "", kZypper},
      {"sles", "ID=\"sles\"\nID_LIKE=\"suse\"\n", "sles", "suse", kZypper},
      {"alpine", "NAME=\"Alpine Linux\"\nID=alpine\n", "alpine", "", kApk},
      {"unknown", "ID=nixos\n", "nixos", "", std::nullopt},
      {"no file", std::nullopt, "", "", std::nullopt},
      {"no ID key", "NAME=Something\n", "", "", std::nullopt},
      {"debian-like is not debian", "ID=custom\nID_LIKE=debian-like\n", "custom", "debian-like", std::nullopt},
      {"upper case and CRLF", "ID=\"Ubuntu\"\r\nID_LIKE=Debian\r\n", "ubuntu", "debian", kApt},
      {"first line wins", "ID=arch\nID=debian\n", "arch", "", kPacman},
      {"indented key does not count", "  ID=debian\nID=alpine\n", "alpine", "", kApk},
      {"single quotes stay", "ID='debian'\n", "'debian'", "", std::nullopt},
      {"quotes stripped only at the ends", "ID=\"\"deb\"ian\"\"\n", "deb\"ian", "", std::nullopt},
      {"ID_LIKE before ID", "ID_LIKE=fedora\nID=nobara\n", "nobara", "fedora", kDnf},
      {"ID_LIKE split at tabs", "ID=x\nID_LIKE=\"foo\talpine\"\n", "x", "foo\talpine", kApk},
      {"arch wins over debian", "ID=odd\nID_LIKE=\"debian arch\"\n", "odd", "debian arch", kPacman},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    if (c.content) machine.os_release(*c.content);
    auto release = os_release(machine.host());
    EXPECT_EQ(release.id, c.id);
    EXPECT_EQ(release.id_like, c.id_like);
    EXPECT_EQ(install_cmd(machine.host()), c.command);
  }
}

TEST(PluginSearch, FollowsTheVariablesThenTheFixedFolders) {
  FakeMachine machine;
  auto a = machine.folder_with("a", {"libgstisomp4.so"});
  auto b = machine.folder_with("b", {"libgstmatroska.so"});
  auto c = machine.folder_with("c", {"libgstautodetect.so"});
  auto d = machine.folder_with("d", {"libgstlibav.so"});
  auto fixed = machine.folder_with("fixed", {"libgstlibav.so"});
  machine.env["GST_PLUGIN_PATH_1_0"] = "/nonexistent:" + a.string();
  machine.env["GST_PLUGIN_PATH"] = b.string();
  machine.env["GST_PLUGIN_SYSTEM_PATH_1_0"] = c.string();
  machine.env["GST_PLUGIN_SYSTEM_PATH"] = d.string();
  machine.fixed_dirs = {fixed};
  EXPECT_EQ(plugin_dirs(machine.host()), (std::vector<std::filesystem::path>{"/nonexistent", a, b, c, d, fixed}));
  EXPECT_TRUE(missing(machine.host()).empty());

  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> missing;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, {"libgstisomp4.so", "libgstmatroska.so", "libgstautodetect.so"}},
      {"only GST_PLUGIN_PATH", {{"GST_PLUGIN_PATH", b.string()}}, {"libgstisomp4.so", "libgstautodetect.so"}},
      {"entries split at colons", {{"GST_PLUGIN_SYSTEM_PATH", a.string() + ":" + c.string()}}, {"libgstmatroska.so"}},
      {"empty variable",
       {{"GST_PLUGIN_PATH_1_0", ""}},
       {"libgstisomp4.so", "libgstmatroska.so", "libgstautodetect.so"}},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.name);
    machine.env = c2.env;
    EXPECT_EQ(missing(machine.host()), c2.missing);  // libgstlibav.so is in the fixed folder
  }
}

TEST(PluginSearch, ABrokenLinkIsNotAPlugin) {
  FakeMachine machine;
  auto dir = machine.folder_with("plugins", {"libgstisomp4.so", "libgstmatroska.so", "libgstautodetect.so"});
  std::filesystem::create_symlink(machine.root() / "gone.so", dir / "libgstlibav.so");
  machine.fixed_dirs = {dir};
  EXPECT_EQ(missing(machine.host()), std::vector<std::string>{"libgstlibav.so"});
  std::ofstream(machine.root() / "gone.so") << "";
  EXPECT_TRUE(missing(machine.host()).empty());
}

TEST(Pkexec, IsFoundOnPathWithoutLookingAtPermissions) {
  FakeMachine machine;
  auto bin = machine.pkexec("exit 0", std::filesystem::perms::owner_read);
  struct Case {
    std::string name;
    std::optional<std::string> path;
    bool found;
  };
  const Case cases[] = {
      {"unset PATH", std::nullopt, false},
      {"empty PATH", "", false},
      {"not on PATH", "/nonexistent:" + machine.root().string(), false},
      {"second entry", "/nonexistent:" + bin.string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine.env.clear();
    if (c.path) machine.env["PATH"] = *c.path;
    EXPECT_EQ(has_pkexec(machine.host()), c.found);
  }
}

}  // namespace
}  // namespace ostrel::sysdeps::linux_probes
