#include "shell/services/update_install.h"

#include "platform/text.h"
#include "shell/services/atomic_file.h"
#include "shell/services/base64.h"
#include "shell/services/minisign.h"

#include <fmt/format.h>

namespace ostrel::shell::update {

std::expected<void, std::string> verify_package(std::string_view encoded_public_key,
                                                std::span<const std::uint8_t> package,
                                                std::string_view encoded_signature) {
  if (text::trim(encoded_public_key).empty()) return std::unexpected(std::string("no update key configured"));
  auto key = minisign::parse_encoded_public_key(encoded_public_key);
  if (!key) return std::unexpected(fmt::format("update rejected: the configured update key is unusable ({})", key.error()));
  auto signature = base64::decode(encoded_signature);
  if (!signature) return std::unexpected(std::string("update rejected: malformed signature"));
  auto verified = minisign::verify(*key, package, *signature);
  if (!verified) return std::unexpected(fmt::format("update rejected: {}", verified.error()));
  return {};
}

std::expected<void, std::string> install_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> package) {
  using std::filesystem::perms;
  auto mode = perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec;
  auto written = write_file_atomically(
      target, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()), mode);
  if (!written) return std::unexpected(fmt::format("update install failed: {}", written.error()));
  return {};
}

std::expected<void, std::string> verify_and_install(std::string_view encoded_public_key,
                                                    std::span<const std::uint8_t> package,
                                                    std::string_view encoded_signature,
                                                    const std::filesystem::path& target) {
  auto verified = verify_package(encoded_public_key, package, encoded_signature);
  if (!verified) return verified;
  return install_executable(target, package);
}

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("update install failed: cannot find the program file: {}", ec.message()));
  // After an earlier update in this run the link names the replaced file as "<path> (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

}  // namespace ostrel::shell::update
