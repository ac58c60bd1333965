// store|*: the page's key-value files ("auth.json" holds the sign-in token) in the data folder.

#include "platform/runtime.h"
#include "shell/services/kv_store.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <memory>

namespace ostrel::shell {
namespace {

// The store files and the store name of the call.
struct Store {
  KeyValueFiles& files;
  std::string name;
};

std::expected<Store, std::string> store_of(const ServiceRequest& r) {
  OSTREL_TRY(auto name, r.arg<std::string>("path"));
  return Store{r.app->state<KeyValueFiles>(), std::move(name)};
}

// An operation on the store alone.
template <auto Op>
ServiceResult on_store(ServiceRequest& r) {
  OSTREL_TRY(auto s, store_of(r));
  return answer((s.files.*Op)(s.name));
}

// An operation on one key of the store.
template <auto Op>
ServiceResult on_key(ServiceRequest& r) {
  OSTREL_TRY(auto s, store_of(r));
  OSTREL_TRY(auto key, r.arg<std::string>("key"));
  return answer((s.files.*Op)(s.name, key));
}

ServiceResult get(ServiceRequest& r) {
  OSTREL_TRY(auto s, store_of(r));
  OSTREL_TRY(auto key, r.arg<std::string>("key"));
  OSTREL_TRY(auto value, s.files.get(s.name, key));
  return json{{"exists", value.has_value()}, {"value", value ? *value : json(nullptr)}};
}

ServiceResult set(ServiceRequest& r) {
  OSTREL_TRY(auto s, store_of(r));
  OSTREL_TRY(auto key, r.arg<std::string>("key"));
  // The page's JSON drops an undefined value; it is stored as null.
  OSTREL_TRY(auto value, r.opt<json>("value"));
  return answer(s.files.set(s.name, key, value.value_or(json(nullptr))));
}

ServiceResult entries(ServiceRequest& r) {
  OSTREL_TRY(auto s, store_of(r));
  OSTREL_TRY(auto all, s.files.entries(s.name));
  json out = json::array();
  for (auto& [k, v] : all) out.push_back(json::array({k, v}));
  return out;
}

// Writing the file waits for the disk, and its flush may wait behind every byte a download has just
// written: that happens on the task runtime, never on the main thread that answers the window. Each
// save writes what the store holds when it runs, so the last one to run leaves the newest state.
ServiceResult save_store(ServiceRequest& r) {
  OSTREL_TRY(auto name, r.arg<std::string>("path"));
  auto files = r.app->try_state<KeyValueFiles>();
  if (!files) return std::unexpected(std::string("the key-value store is not prepared"));
  runtime::spawn([files, name = std::move(name), reply = r.answer_later()] {
    auto saved = files->save(name);
    if (!saved) return reply(std::unexpected(saved.error()));
    reply(json(nullptr));
  });
  return kLater;
}

using F = KeyValueFiles;

constexpr ServiceRow kStoreRows[] = {
    {"store|load", Access::Granted, on_store<&F::load>, "path"},
    {"store|get", Access::Granted, get, "path key"},
    {"store|set", Access::Granted, set, "path key value?"},
    {"store|has", Access::Granted, on_key<&F::has>, "path key"},
    {"store|delete", Access::Granted, on_key<&F::erase>, "path key"},
    {"store|clear", Access::Granted, on_store<&F::clear>, "path"},
    // The page's stores have no defaults, so a reset empties the store like clear.
    {"store|reset", Access::Granted, on_store<&F::clear>, "path"},
    {"store|keys", Access::Granted, on_store<&F::keys>, "path"},
    {"store|values", Access::Granted, on_store<&F::values>, "path"},
    {"store|entries", Access::Granted, entries, "path"},
    {"store|length", Access::Granted, on_store<&F::length>, "path"},
    {"store|reload", Access::Granted, on_store<&F::reload>, "path"},
    {"store|save", Access::Granted, save_store, "path"},
};

}  // namespace

std::span<const ServiceRow> store_rows() { return kStoreRows; }

void prepare_store_service(WebApp& app) { app.manage(std::make_shared<KeyValueFiles>(app.data_dir())); }

}  // namespace ostrel::shell
