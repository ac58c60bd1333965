#include "shell/services/updater.h"

#include "platform/http_client.h"
#include "shell/services/update_install.h"

#include <fmt/format.h>

#include <cstdlib>

namespace ostrel::shell::update {
namespace {

std::string failure(std::string_view what, const http::Error& error) {
  return fmt::format("{}: {}", what, error.message.empty() ? http::describe(error.kind) : error.message);
}

}  // namespace

std::string update_public_key(const std::string& deployment_key, TestSwitch test_switch) {
  if (test_switch == TestSwitch::On)
    if (const char* key = std::getenv("ZEMLOR_UPDATE_PUBKEY"); key && *key) return key;
  return deployment_key;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

std::expected<nlohmann::ordered_json, std::string> Updater::check(std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = config_.endpoint;
  request.timeout = timeout;
  request.headers = {{"Accept", "application/json"}};
  http::Client client;
  auto response = client.send(request);
  if (!response) return std::unexpected(failure("update check failed", response.error()));
  if (response->status == 204) return json(nullptr);
  if (response->status < 200 || response->status > 299)
    return std::unexpected(fmt::format("update check failed: HTTP {}", response->status));
  json manifest = json::parse(response->body, nullptr, false);
  if (manifest.is_discarded()) return std::unexpected(std::string("update manifest: not valid JSON"));
  auto offered = offered_update(manifest, config_.platform, config_.current_version);
  if (!offered) return std::unexpected(offered.error());
  if (!*offered) return json(nullptr);
  std::lock_guard lock(mutex_);
  auto rid = next_rid_++;
  const auto& m = **offered;
  json answer{{"rid", rid},
              {"version", m.version},
              {"currentVersion", config_.current_version},
              {"date", m.date},
              {"body", m.notes}};
  pending_.emplace(rid, Pending{std::move(**offered), std::nullopt});
  return answer;
}

std::expected<void, std::string> Updater::download(std::uint32_t rid) {
  Manifest manifest;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("unknown update id {}", rid));
    manifest = it->second.manifest;
  }
  // Without a key nothing could be verified: refuse before fetching anything.
  if (config_.public_key.empty()) return std::unexpected(std::string("no update key configured"));

  http::Request request;
  request.url = manifest.package.url;
  http::Client client;
  std::string package;
  auto on_head = [&](const http::Response& head) {
    if (head.status < 200 || head.status > 299) return true;  // reported below
    json started{{"rid", rid}, {"event", "Started"}, {"contentLength", nullptr}};
    if (auto length = head.header("content-length")) {
      try {
        started["contentLength"] = std::stoull(std::string(*length));
      } catch (...) {
      }
    }
    if (config_.progress) config_.progress(started);
    return true;
  };
  int status = 0;
  auto on_chunk = [&](std::span<const char> chunk) {
    package.append(chunk.data(), chunk.size());
    if (config_.progress) config_.progress(json{{"rid", rid}, {"event", "Progress"}, {"chunkLength", chunk.size()}});
    return true;
  };
  auto response = client.send_streamed(request, [&](const http::Response& head) {
    status = head.status;
    return on_head(head);
  }, on_chunk);
  if (!response) return std::unexpected(failure("update download failed", response.error()));
  if (status < 200 || status > 299) return std::unexpected(fmt::format("update download failed: HTTP {}", status));
  if (config_.progress) config_.progress(json{{"rid", rid}, {"event", "Finished"}});

  auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  auto verified = verify_package(config_.public_key, bytes, manifest.package.signature);
  if (!verified) return std::unexpected(verified.error());
  std::lock_guard lock(mutex_);
  auto it = pending_.find(rid);
  if (it == pending_.end()) return std::unexpected(fmt::format("unknown update id {}", rid));
  it->second.verified_package = std::move(package);
  return {};
}

std::expected<void, std::string> Updater::install(std::uint32_t rid) {
  std::string package;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) return std::unexpected(fmt::format("unknown update id {}", rid));
    if (!it->second.verified_package) return std::unexpected(std::string("the update has not been downloaded"));
    package = *it->second.verified_package;
  }
  auto target = config_.target ? config_.target() : running_executable();
  if (!target) return std::unexpected(target.error());
  auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  auto installed = install_executable(*target, bytes);
  if (!installed) return installed;
  std::lock_guard lock(mutex_);
  pending_.erase(rid);
  return {};
}

std::expected<void, std::string> Updater::download_and_install(std::uint32_t rid) {
  auto downloaded = download(rid);
  if (!downloaded) return downloaded;
  return install(rid);
}

}  // namespace ostrel::shell::update
