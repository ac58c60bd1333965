/*
 * Decodes a job from JSON, words it for the user, and shrinks its result to the size limit.
 * Decoding and event writing both go through tables of named fields, so a change of the JSON form
 * is made in those tables. Results are shrunk in two stages, long texts first and lists after
 * them, and a result that still does not fit is replaced by an error object.
 */
#include "agent/job.h"

#include "base/record.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <utility>

namespace ostrel::agent {
namespace {

// Measures the compact UTF-8 form. With the default handler, dump throws on invalid UTF-8, which
// the output of a command or a file may contain; here such bytes are replaced and counted as
// replaced.
std::size_t compact_size(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace).size();
}

std::string_view verb_of(std::string_view kind) {
  // The array's size is part of its type: an extra row without a higher count does not compile,
  // and a count too high leaves empty rows.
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

const auto& event_fields() {
  static const auto fields = std::tuple{record::required("jobId", &JobEvent::job_id),
                                        record::required("kind", &JobEvent::kind),
                                        record::required("connectionName", &JobEvent::connection_name),
                                        record::required("status", &JobEvent::status),
                                        record::required("label", &JobEvent::label),
                                        record::required("error", &JobEvent::error)};
  return fields;
}

}  // namespace

json to_json(const JobEvent& event) { return record::write(event, event_fields()); }

json job_event(const AgentJob& job, const std::string& status, const std::string& label,
               const std::optional<std::string>& error) {
  // The event carries an empty name when the job has none, while label puts a general word there.
  return to_json(JobEvent{job.job_id, job.kind, job.connection_name.value_or(""), status, label, error});
}

// ssh_exec on a connection named web gives "Asistan: web'da komut çalıştırıyor".
std::string label(const AgentJob& job) {
  return "Asistan: " + job.connection_name.value_or("bağlantı") + "'da " + std::string(verb_of(job.kind));
}

std::chrono::seconds time_limit(const AgentJob& job) {
  if (!job.timeout_seconds) return std::chrono::seconds(60);
  // Clamped while still unsigned, so a huge number cannot turn negative in the conversion: 0 gives
  // 5 seconds and 90000 gives 3600.
  return std::chrono::seconds(std::clamp<std::uint64_t>(*job.timeout_seconds, 5, 3600));
}

std::string cut_bytes(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped, and it exists because the text is longer than the
  // limit. For "aş" (3 bytes) and a limit of 2 it is the second byte of ş, so the cut moves back
  // to 1 and leaves "a".
  std::size_t end = limit;
  // Back off while the byte at the cut continues a multi-byte character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    // Steps over one lead byte and then its continuation bytes, so a count of 2 keeps 3 bytes of
    // "aşk".
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

json fit(json value) {
  if (compact_size(value) <= kResultLimit) return value;
  if (value.is_object()) {
    // Each of these texts is held to kTextLimit on its own; the total is not measured again until
    // the lists are reached.
    for (const char* name : {"stdout", "stderr", "content"}) {
      auto it = value.find(name);
      if (it == value.end() || !it->is_string()) continue;
      const auto& text = it->get_ref<const std::string&>();
      if (text.size() > kTextLimit) *it = cut_bytes(text, kTextLimit);
      value["truncated"] = true;
    }
    // The order matters: a list is touched only if cutting the earlier ones was not enough. In a
    // query result the rows therefore shrink before the column names that explain them.
    for (const char* name : {"rows", "items", "keys", "tables", "columns"}) {
      for (;;) {
        // Looked up anew in each round, so no iterator is used after "truncated" has been added to
        // the object.
        auto it = value.find(name);
        if (it == value.end() || !it->is_array() || it->size() < 2) break;
        if (compact_size(value) <= kResultLimit) break;
        json& list = *it;
        // Halving keeps the first entries and needs few measurements: 1000 becomes 500, then 250.
        // It stops at one entry, which may itself be too large.
        const std::size_t keep = list.size() / 2;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(keep), list.end());
        value["truncated"] = true;
      }
    }
    if (compact_size(value) <= kResultLimit) return value;
  }
  // Reached by a value that is not an object, or by one still too large after both stages; none of
  // its content is passed on.
  json refused = json::object();
  refused["error"] = "Sonuç 256 KB sınırını aşıyor";
  refused["truncated"] = true;
  return refused;
}

}  // namespace ostrel::agent

namespace ostrel {
namespace {

// The object's keys, and the array's values, in their order.
const auto& job_fields() {
  using agent::AgentJob;
  // The order of the rows is part of the format, because a job given as an array is read by
  // position. Moving a row would assign its values to other members.
  static const auto fields = std::tuple{record::required("jobId", &AgentJob::job_id),
                                        record::required("kind", &AgentJob::kind),
                                        record::defaulted("connectionId", &AgentJob::connection_id),
                                        record::defaulted("connectionName", &AgentJob::connection_name),
                                        record::defaulted("timeoutSeconds", &AgentJob::timeout_seconds),
                                        record::defaulted("args", &AgentJob::args)};
  return fields;
}

// Names the member that was refused, as in "<reason> at `jobId`", and leaves its value out of the
// message.
std::string refused(std::string_view key, const json&, const std::string& reason) {
  return reason + " at `" + std::string(key) + "`";
}

std::string not_a_job(const json& value) {
  return "invalid type: " + json_type_name(value) + ", expected struct AgentJob";
}

// The 6 is the number of rows in job_fields and has to change with them.
std::string too_long(std::size_t size) {
  return "invalid length " + std::to_string(size) + ", expected at most 6 elements";
}

// Null is a value: an optional member takes it as empty, a text refuses it.
constexpr record::Rules kJobRules{
    .refused = refused, .not_object = not_a_job, .wrong_length = too_long, .short_array = true};

}  // namespace

std::expected<agent::AgentJob, std::string> Decode<agent::AgentJob>::from(const json& v) {
  return record::read<agent::AgentJob>(v, job_fields(), kJobRules);
}

}  // namespace ostrel
