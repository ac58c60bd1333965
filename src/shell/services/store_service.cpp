// store|*: the page's key-value files ("auth.json" holds the sign-in token) in the data folder.

#include "shell/services/kv_store.h"
#include "shell/services/page_services.h"
#include "shell/web_app.h"

#include <memory>

namespace ostrel::shell {
namespace {

using Files = std::shared_ptr<KeyValueFiles>;

// Adds an operation on {path}.
template <class Op>
void add_on_store(Services& s, const Files& files, const char* name, Op op) {
  s.add(name, [files, op](ServiceRequest request, ServiceReply reply) {
    auto path = request.arg<std::string>("path");
    if (!path) return reply(std::unexpected(path.error()));
    op(*files, *path, request, reply);
  });
}

}  // namespace

void install_store_service(WebApp& app) {
  auto& s = app.services();
  auto files = std::make_shared<KeyValueFiles>(app.data_dir());
  add_on_store(s, files, "store|load", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                          const ServiceReply& reply) { reply_void(reply, f.load(p)); });
  add_on_store(s, files, "store|get", [](KeyValueFiles& f, const std::string& p, const ServiceRequest& r,
                                         const ServiceReply& reply) {
    auto key = r.arg<std::string>("key");
    if (!key) return reply(std::unexpected(key.error()));
    auto value = f.get(p, *key);
    if (!value) return reply(std::unexpected(value.error()));
    reply(json{{"exists", value->has_value()}, {"value", value->has_value() ? **value : json(nullptr)}});
  });
  add_on_store(s, files, "store|set", [](KeyValueFiles& f, const std::string& p, const ServiceRequest& r,
                                         const ServiceReply& reply) {
    auto key = r.arg<std::string>("key");
    if (!key) return reply(std::unexpected(key.error()));
    json value = r.args.contains("value") ? r.args.at("value") : json(nullptr);
    reply_void(reply, f.set(p, *key, std::move(value)));
  });
  add_on_store(s, files, "store|has", [](KeyValueFiles& f, const std::string& p, const ServiceRequest& r,
                                         const ServiceReply& reply) {
    auto key = r.arg<std::string>("key");
    if (!key) return reply(std::unexpected(key.error()));
    reply_value(reply, f.has(p, *key));
  });
  add_on_store(s, files, "store|delete", [](KeyValueFiles& f, const std::string& p, const ServiceRequest& r,
                                            const ServiceReply& reply) {
    auto key = r.arg<std::string>("key");
    if (!key) return reply(std::unexpected(key.error()));
    reply_value(reply, f.erase(p, *key));
  });
  // The page's stores have no defaults, so a reset empties the store like clear.
  for (const char* name : {"store|clear", "store|reset"})
    add_on_store(s, files, name, [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                    const ServiceReply& reply) { reply_void(reply, f.clear(p)); });
  add_on_store(s, files, "store|keys", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                          const ServiceReply& reply) { reply_value(reply, f.keys(p)); });
  add_on_store(s, files, "store|values", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                            const ServiceReply& reply) { reply_value(reply, f.values(p)); });
  add_on_store(s, files, "store|entries", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                             const ServiceReply& reply) {
    auto entries = f.entries(p);
    if (!entries) return reply(std::unexpected(entries.error()));
    json out = json::array();
    for (auto& [k, v] : *entries) out.push_back(json::array({k, v}));
    reply(std::move(out));
  });
  add_on_store(s, files, "store|length", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                            const ServiceReply& reply) { reply_value(reply, f.length(p)); });
  add_on_store(s, files, "store|reload", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                            const ServiceReply& reply) { reply_void(reply, f.reload(p)); });
  add_on_store(s, files, "store|save", [](KeyValueFiles& f, const std::string& p, const ServiceRequest&,
                                          const ServiceReply& reply) { reply_void(reply, f.save(p)); });
}

}  // namespace ostrel::shell
