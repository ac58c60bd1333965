#include "sysdeps/install.h"

#include "sysdeps/host_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::sysdeps {
namespace {

using testing::FakeMachine;

const std::string kApt =
    "apt-get update && apt-get install -y gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav "
    "gstreamer1.0-pulseaudio";

TEST(SysDepsInstall, MapsTheOutcomeOfPkexec) {
  struct Case {
    std::string name;
    std::string script;  // the body of the fake pkexec
    std::expected<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"success answers standard output", "printf 'ran [%s] [%s] [%s]' \"$1\" \"$2\" \"$3\"; echo noise >&2; exit 0",
       "ran [sh] [-c] [" + kApt + "]"},
      {"dismissed prompt", "echo 'Not authorized' >&2; exit 126", std::unexpected("Kurulum iptal edildi")},
      {"no agent", "exit 127", std::unexpected("Kurulum iptal edildi")},
      {"failure with standard error", "echo partial; printf ' E: broken \\n' >&2; exit 1",
       std::unexpected("Kurulum başarısız (kod 1):  E: broken \n")},
      {"failure with blank standard error", "printf 'Reading lists\\n'; printf ' \\n\\t' >&2; exit 100",
       std::unexpected("Kurulum başarısız (kod 100): Reading lists\n")},
      {"killed by a signal", "kill -KILL $$", std::unexpected("Kurulum başarısız (kod -1): ")},
      {"invalid UTF-8 is replaced", "printf 'ok \\377'; exit 0", "ok \xef\xbf\xbd"},
      {"standard input is empty", "if read line; then echo got-input; else echo no-input; fi", "no-input\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine machine;
    machine.os_release("ID=ubuntu\n");
    machine.env["PATH"] = "/nonexistent:" + machine.pkexec(c.script).string();
    EXPECT_EQ(install(machine.host()), c.expected);
  }
}

TEST(SysDepsInstall, RefusesWithoutCommandOrPkexec) {
  FakeMachine machine;
  machine.env["PATH"] = machine.pkexec("exit 0").string();
  EXPECT_EQ(install(machine.host()), std::unexpected(std::string("Bu dağıtım için otomatik kurulum tanımlı değil")));

  machine.os_release("ID=fedora\n");
  machine.env["PATH"] = "/nonexistent";
  EXPECT_EQ(install(machine.host()), std::unexpected(std::string("pkexec bulunamadı (polkit gerekli)")));
  machine.env.erase("PATH");
  EXPECT_EQ(install(machine.host()), std::unexpected(std::string("pkexec bulunamadı (polkit gerekli)")));
}

TEST(SysDepsInstall, ReportsAPkexecThatCannotBeStarted) {
  FakeMachine machine;
  machine.os_release("ID=arch\n");
  machine.env["PATH"] = machine.pkexec("exit 0", std::filesystem::perms::owner_read).string();
  EXPECT_EQ(install(machine.host()), std::unexpected(std::string("pkexec çalıştırılamadı: Permission denied")));
}

}  // namespace
}  // namespace ostrel::sysdeps
