#include "agent/job.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace ostrel::agent {
namespace {

std::size_t compact_size(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace).size();
}

std::string_view verb_of(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kVerbs{{
      {"ssh_exec", "komut çalıştırıyor"},
      {"sftp_list", "klasör listeliyor"},
      {"sftp_read", "dosya okuyor"},
      {"sftp_fetch", "dosya alıyor"},
      {"sftp_put", "dosya gönderiyor"},
      {"sftp_write", "dosya yazıyor"},
      {"sftp_mkdir", "klasör oluşturuyor"},
      {"sftp_delete", "siliyor"},
      {"sftp_rename", "yeniden adlandırıyor"},
      {"db_query", "sorgu çalıştırıyor"},
      {"db_tables", "şemaya bakıyor"},
      {"db_columns", "şemaya bakıyor"},
      {"redis_get", "Redis'e bakıyor"},
      {"redis_keys", "Redis'e bakıyor"},
      {"redis_command", "Redis komutu çalıştırıyor"},
  }};
  for (const auto& [k, verb] : kVerbs)
    if (k == kind) return verb;
  return "iş yapıyor";
}

}  // namespace

json job_event(const AgentJob& job, const std::string& status, const std::string& label,
               const std::optional<std::string>& error) {
  json event = json::object();
  event["jobId"] = job.job_id;
  event["kind"] = job.kind;
  event["connectionName"] = job.connection_name.value_or("");
  event["status"] = status;
  event["label"] = label;
  event["error"] = error ? json(*error) : json(nullptr);
  return event;
}

std::string label(const AgentJob& job) {
  return "Asistan: " + job.connection_name.value_or("bağlantı") + "'da " + std::string(verb_of(job.kind));
}

std::chrono::seconds time_limit(const AgentJob& job) {
  if (!job.timeout_seconds) return std::chrono::seconds(60);
  return std::chrono::seconds(std::clamp<std::uint64_t>(*job.timeout_seconds, 5, 3600));
}

std::string cut_bytes(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  // Back off while the byte at the cut continues a multi-byte character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

json fit(json value) {
  if (compact_size(value) <= kResultLimit) return value;
  if (value.is_object()) {
    for (const char* name : {"stdout", "stderr", "content"}) {
      auto it = value.find(name);
      if (it == value.end() || !it->is_string()) continue;
      const auto& text = it->get_ref<const std::string&>();
      if (text.size() > kTextLimit) *it = cut_bytes(text, kTextLimit);
      value["truncated"] = true;
    }
    for (const char* name : {"rows", "items", "keys", "tables", "columns"}) {
      for (;;) {
        auto it = value.find(name);
        if (it == value.end() || !it->is_array() || it->size() < 2) break;
        if (compact_size(value) <= kResultLimit) break;
        json& list = *it;
        const std::size_t keep = list.size() / 2;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
        value["truncated"] = true;
      }
    }
    if (compact_size(value) <= kResultLimit) return value;
  }
  json refused = json::object();
  refused["error"] = "Sonuç 256 KB sınırını aşıyor";
  refused["truncated"] = true;
  return refused;
}

}  // namespace ostrel::agent

namespace ostrel {
namespace {

template <class T>
std::expected<std::optional<T>, std::string> optional_field(const json* v, std::string_view name) {
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  auto d = decode_json<T>(*v);
  if (!d) return std::unexpected(d.error() + " at `" + std::string(name) + "`");
  return std::optional<T>(std::move(*d));
}

template <class T>
std::expected<T, std::string> required_field(const json* v, std::string_view name) {
  if (v == nullptr) return std::unexpected("missing field `" + std::string(name) + "`");
  auto d = decode_json<T>(*v);
  if (!d) return std::unexpected(d.error() + " at `" + std::string(name) + "`");
  return d;
}

}  // namespace

std::expected<agent::AgentJob, std::string> Decode<agent::AgentJob>::from(const json& v) {
  static constexpr std::array<std::string_view, 6> kKeys{"jobId",          "kind",           "connectionId",
                                                         "connectionName", "timeoutSeconds", "args"};
  std::array<const json*, 6> field{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) field[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() > kKeys.size())
      return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected at most 6 elements");
    for (std::size_t i = 0; i < v.size(); ++i) field[i] = &v[i];
  } else {
    return std::unexpected("invalid type: " + json_type_name(v) + ", expected struct AgentJob");
  }
  agent::AgentJob job;
  OSTREL_TRY(job.job_id, required_field<std::string>(field[0], kKeys[0]));
  OSTREL_TRY(job.kind, required_field<std::string>(field[1], kKeys[1]));
  OSTREL_TRY(job.connection_id, optional_field<std::int64_t>(field[2], kKeys[2]));
  OSTREL_TRY(job.connection_name, optional_field<std::string>(field[3], kKeys[3]));
  OSTREL_TRY(job.timeout_seconds, optional_field<std::uint64_t>(field[4], kKeys[4]));
  job.args = field[5] ? *field[5] : json(nullptr);
  return job;
}

}  // namespace ostrel
