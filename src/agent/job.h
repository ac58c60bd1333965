#pragma once
// The job record as the service sends it, the event the page sees, and the pure steps of a job's frame:
// its label, its time limit, the size fit of its result and the cut of its error text.

#include "base/command.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::agent {

struct AgentJob {
  std::string job_id;
  std::string kind;
  std::optional<std::int64_t> connection_id;
  std::optional<std::string> connection_name;
  std::optional<std::uint64_t> timeout_seconds;
  json args;  // null when absent
};

// The status of the event and of the posted body.
inline constexpr const char* kRunning = "running";
inline constexpr const char* kDone = "done";
inline constexpr const char* kError = "error";

// The payload of "agent:job".
struct JobEvent {
  std::string job_id;
  std::string kind;
  std::string connection_name;  // empty when the job names none
  std::string status;
  std::string label;
  std::optional<std::string> error;  // the cut error text of a job that failed
};

// {jobId, kind, connectionName, status, label, error}.
json to_json(const JobEvent& event);
json job_event(const AgentJob& job, const std::string& status, const std::string& label,
               const std::optional<std::string>& error);

// "Asistan: {name}'da {verb}".
std::string label(const AgentJob& job);

// The time limit: 60 s without a request, else the request clamped to 5..3600 s.
std::chrono::seconds time_limit(const AgentJob& job);

inline constexpr std::size_t kResultLimit = 262'144;
inline constexpr std::size_t kTextLimit = 87'381;

// The result as it may be posted: whole when its compact JSON fits kResultLimit; else an object's long
// texts cut and its lists halved (with `truncated`), or the refusal object.
json fit(json value);

// The first `count` Unicode scalar values of a valid UTF-8 text.
std::string cut_chars(const std::string& text, std::size_t count);

// The longest prefix of at most `limit` bytes that does not end inside a UTF-8 sequence.
std::string cut_bytes(const std::string& text, std::size_t limit);

}  // namespace ostrel::agent

namespace ostrel {

// Read from the object form ({jobId, kind, ...}; other keys ignored) or the array form (2 to 6 values in
// that order). A null optional value counts as absent.
template <>
struct Decode<agent::AgentJob> {
  static std::expected<agent::AgentJob, std::string> from(const json& v);
};

}  // namespace ostrel
