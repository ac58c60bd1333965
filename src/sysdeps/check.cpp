#include "sysdeps/check.h"

#include "base/record.h"

#include <tuple>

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

namespace {

const auto& sysdeps_fields() {
  static const auto fields =
      std::tuple{record::required("ok", &SysDeps::ok), record::required("missing", &SysDeps::missing),
                 record::required("distro", &SysDeps::distro), record::required("install_cmd", &SysDeps::install_cmd),
                 record::required("can_install", &SysDeps::can_install)};
  return fields;
}

}  // namespace

json to_json(const SysDeps& deps) { return record::write(deps, sysdeps_fields()); }

}  // namespace ostrel::sysdeps
