#include "sysdeps/check.h"

namespace ostrel::sysdeps {

SysDeps check(const linux_probes::Host& host) {
  SysDeps deps;
  deps.missing = linux_probes::missing(host);
  deps.distro = linux_probes::os_release(host).id;
  auto cmd = linux_probes::install_cmd(host);
  // pkexec is only looked for when there is something to install and a way to install it.
  deps.can_install = !deps.missing.empty() && cmd && linux_probes::has_pkexec(host);
  deps.ok = deps.missing.empty();
  if (cmd) deps.install_cmd = "sudo sh -c '" + *cmd + "'";
  return deps;
}

json to_json(const SysDeps& deps) {
  json j = json::object();
  j["ok"] = deps.ok;
  j["missing"] = deps.missing;
  j["distro"] = deps.distro;
  j["install_cmd"] = deps.install_cmd ? json(*deps.install_cmd) : json(nullptr);
  j["can_install"] = deps.can_install;
  return j;
}

}  // namespace ostrel::sysdeps
