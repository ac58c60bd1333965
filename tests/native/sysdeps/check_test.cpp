#include "sysdeps/check.h"

#include "app/command_table.h"
#include "base/dispatcher.h"
#include "sysdeps/host_fixture.h"
#include "test_app.h"

#include <gtest/gtest.h>

namespace ostrel::sysdeps {
namespace {

using testing::FakeMachine;

TEST(SysDepsCheck, CombinesPluginsDistributionAndPkexec) {
  const std::string apt_sudo =
      "sudo sh -c 'apt-get update && apt-get install -y gstreamer1.0-plugins-good gstreamer1.0-plugins-bad "
      "gstreamer1.0-libav gstreamer1.0-pulseaudio'";
  const std::string apk_sudo = "sudo sh -c 'apk add gst-plugins-good gst-plugins-bad gst-libav'";
  struct Case {
    std::string name;
    std::optional<std::string> os_release;
    std::vector<std::string> present;
    bool pkexec;
    json expected;
  };
  const std::vector<std::string> all = {"libgstisomp4.so", "libgstmatroska.so", "libgstautodetect.so",
                                        "libgstlibav.so"};
  const Case cases[] = {
      {"all missing, debian, pkexec",
       "ID=debian\n",
       {},
       true,
       {{"ok", false}, {"missing", all}, {"distro", "debian"}, {"install_cmd", apt_sudo}, {"can_install", true}}},
      {"some missing, no pkexec",
       "ID=alpine\n",
       {"libgstisomp4.so", "libgstlibav.so"},
       false,
       {{"ok", false},
        {"missing", {"libgstmatroska.so", "libgstautodetect.so"}},
        {"distro", "alpine"},
        {"install_cmd", apk_sudo},
        {"can_install", false}}},
      {"nothing missing: the command is still shown",
       "ID=debian\n",
       all,
       true,
       {{"ok", true},
        {"missing", json::array()},
        {"distro", "debian"},
        {"install_cmd", apt_sudo},
        {"can_install", false}}},
      {"unknown distribution",
       "ID=nixos\n",
       {},
       true,
       {{"ok", false}, {"missing", all}, {"distro", "nixos"}, {"install_cmd", nullptr}, {"can_install", false}}},
      {"no os-release",
       std::nullopt,
       {},
       true,
       {{"ok", false}, {"missing", all}, {"distro", ""}, {"install_cmd", nullptr}, {"can_install", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    if (c.os_release) machine.os_release(*c.os_release);
    auto dir = machine.folder_with("plugins", {});
    for (const auto& p : c.present) std::ofstream(dir / p) << "";
    machine.env["GST_PLUGIN_PATH"] = dir.string();
    if (c.pkexec) machine.env["PATH"] = machine.pkexec("exit 0").string();
    EXPECT_EQ(to_json(check(machine.host())), c.expected);
  }
}

TEST(SysDepsCheck, TheRowAnswersForThisMachine) {
  ostrel::testing::TestApp app;
  Dispatcher dispatcher{command_table()};
  const CommandRow* row = dispatcher.find("sysdeps_check");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->runs, Runs::Main);
  EXPECT_EQ(dispatcher.find("sysdeps_install")->runs, Runs::Task);
  Call call = ostrel::testing::json_call(app, "sysdeps_check");
  auto answer = run_handler(*row, call);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, to_json(check(linux_probes::real_host())));
}

}  // namespace
}  // namespace ostrel::sysdeps
