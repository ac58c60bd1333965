#include "session/account.h"

#include "platform/service_answer.h"
#include "session/client.h"
#include "session/config_file.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace ostrel::session {
namespace {

namespace fs = std::filesystem;

// A client that carries the token alone: whatever identity the configuration holds may be another
// account's, so none is sent with these questions.
std::expected<ServerClient, std::string> token_client(const std::string& token, const std::string& api) {
  Inner blank;
  blank.token = token;
  blank.api = api;
  return client(blank);
}

// Whether the account's device list on the service holds the device; false when it cannot be told.
bool account_owns(const std::string& token, const std::string& api, std::int64_t device_id) {
  auto server = token_client(token, api);
  if (!server) return false;
  auto answer = server->get("/api/sync/devices");
  if (!answer || answer->status < 200 || answer->status > 299) return false;
  auto doc = service_answer::parse_ordered(answer->body);
  if (!doc || !doc->is_array()) return false;
  for (const auto& device : *doc)
    if (device.is_object() && device.contains("id") && device["id"].is_number_integer() &&
        device["id"].get<std::int64_t>() == device_id)
      return true;
  return false;
}

void run_hooks(SyncState& state, std::vector<std::function<void()>> AccountHooks::*which) {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(state.hooks.mutex);
    hooks = state.hooks.*which;
  }
  for (const auto& hook : hooks) hook();
}

// The configuration the account finds here: its own put aside, or one written before accounts were kept
// whose device it owns, or the fresh one. A file taken back is removed, so that it is never taken twice.
SyncConfig own_configuration(const fs::path& dir, std::int64_t account, const std::string& token,
                             const std::string& api) {
  std::error_code ignored;
  const fs::path own = dir / aside_name(account);
  if (auto cfg = load_cfg_file(own)) {
    fs::remove(own, ignored);
    cfg->account_id = account;
    return std::move(*cfg);
  }
  const fs::path previous = dir / aside_name(std::nullopt);
  if (auto cfg = load_cfg_file(previous); cfg && cfg->device_id && account_owns(token, api, *cfg->device_id)) {
    fs::remove(previous, ignored);
    cfg->account_id = account;
    return std::move(*cfg);
  }
  SyncConfig fresh;
  fresh.account_id = account;
  return fresh;
}

}  // namespace

std::string aside_name(std::optional<std::int64_t> account) {
  return account ? "config-" + std::to_string(*account) + ".json" : std::string("config-previous.json");
}

void on_sign_in(SyncState& state, std::function<void()> hook) {
  std::lock_guard lock(state.hooks.mutex);
  state.hooks.signed_in.push_back(std::move(hook));
}

void on_sign_out(SyncState& state, std::function<void()> hook) {
  std::lock_guard lock(state.hooks.mutex);
  state.hooks.signed_out.push_back(std::move(hook));
}

std::expected<std::int64_t, std::string> account_of(const std::string& token, const std::string& api) {
  auto server = token_client(token, api);
  if (!server) return std::unexpected(server.error());
  auto answer = server->get("/api/auth/me");
  if (!answer) return std::unexpected(request_error(answer.error()));
  if (answer->status < 200 || answer->status > 299) return std::unexpected(api_err(*answer));
  auto doc = json_body(*answer);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object() || !doc->contains("id") || !(*doc)["id"].is_number_integer())
    return std::unexpected(std::string(kDecodeError));
  return (*doc)["id"].get<std::int64_t>();
}

void sign_in(const App& app, SyncState& state, std::string token, std::string api) {
  init_dir(app, state);
  std::optional<std::int64_t> account;
  if (auto learned = account_of(token, api)) account = *learned;

  bool other_account;
  std::optional<std::int64_t> owner;
  std::optional<std::int64_t> device;
  fs::path dir;
  {
    std::lock_guard lock(state.mutex);
    other_account = !state.inner.token.empty() && state.inner.token != token &&
                    (!account || !state.inner.account || *state.inner.account != *account);
    owner = state.inner.cfg.account_id;
    device = state.inner.cfg.device_id;
    dir = state.inner.dir;
  }
  if (other_account) sign_out(state);

  // Decided outside the lock, since it may ask the service; applied below only if the configuration is
  // still the one this was decided for.
  std::optional<SyncConfig> replacement;
  bool claim = false;
  if (account && owner != account) {
    if (!owner && (!device || account_owns(token, api, *device))) claim = true;
    else replacement = own_configuration(dir, *account, token, api);
  }
  {
    std::lock_guard lock(state.mutex);
    Inner& inner = state.inner;
    const bool unchanged = inner.cfg.account_id == owner && inner.cfg.device_id == device;
    if (unchanged && claim) {
      // A fresh configuration is claimed in memory only: nothing is written before there is something to
      // keep.
      inner.cfg.account_id = account;
      if (inner.cfg.device_id) save_cfg(inner.dir, inner.cfg);
    } else if (unchanged && replacement) {
      // Put aside under the owner's name (config-previous.json when the owner is unknown), then the
      // signing-in account's own takes its place.
      save_cfg_as(inner.dir, aside_name(inner.cfg.account_id), inner.cfg);
      inner.cfg = std::move(*replacement);
      save_cfg(inner.dir, inner.cfg);
    }
    inner.token = std::move(token);
    inner.api = std::move(api);
    inner.account = account;
  }
  run_hooks(state, &AccountHooks::signed_in);
}

void sign_out(SyncState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.inner.token.clear();
    state.inner.account.reset();
  }
  run_hooks(state, &AccountHooks::signed_out);
}

}  // namespace ostrel::session
